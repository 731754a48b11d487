#!/usr/bin/python3
"""Every command of the README's Commands section, run as written from a
fresh working folder (build/ and the samples linked in, out/root installed
afresh), then each printer of its simulator table with its simulator line,
printing the sample receipt and reading its codes back with zxing-cpp.

Usage: readme_commands.py BUILD_DIR SOURCE_DIR. Each command must exit 0;
a background command ("&") must still run when the next one starts. The
only stand-ins: /dev/pts/N is the terminal the pty simulator printed, the
test program's typed lines are the ones its comment names, and the 60 s
watch is cut after a few seconds.
"""
import functools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# README commands that fail today for a cause outside the README and its
# tools: run, and reported, but not failed on. Each names its cause.
KNOWN = {}

CODES = ["RCPT-20261216-0042", "https://example.com/r/20261216-0042", "RECEIPT 0042 TOTAL 7.50", "0042-20261216"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def commands(readme):
    section = readme[readme.index("## Commands"):readme.index("## Layout")]
    out, pending = [], ""
    for line in section.splitlines():
        if not line.startswith("    ") or line.strip().startswith("make "):
            continue
        text = line.strip()
        if pending:
            text = pending + " " + text
            pending = ""
        if re.search(r"\\$", text.split("  #")[0].rstrip()):
            pending = text.split("  #")[0].rstrip()[:-1]
            continue
        if text.startswith("build/bin/") or text.startswith('"out/root'):
            out.append(text)
    return out


def wait_for(predicate, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def read_codes(src, png):
    result = subprocess.run([os.path.join(src, "scripts", "read_codes.py"), png], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    wd = tempfile.mkdtemp(prefix="kolv-readme-")
    background = []
    try:
        os.symlink(build, os.path.join(wd, "build"))
        os.makedirs(os.path.join(wd, "tools", "spool"))
        os.symlink(os.path.join(src, "tools", "spool", "samples"), os.path.join(wd, "tools", "spool", "samples"))
        os.symlink(os.path.join(src, "scripts"), os.path.join(wd, "scripts"))
        # The README's simulator folders under /tmp, here in this run's own
        # folder: another test run on the machine uses them at the same time.
        folders = {"/tmp/sim": os.path.join(wd, "tmp-sim"), "/tmp/h42": os.path.join(wd, "tmp-h42")}
        for folder in folders.values():
            os.makedirs(folder)
        own = lambda text: functools.reduce(lambda t, kv: t.replace(kv[0], kv[1]), folders.items(), text)
        with open(os.path.join(wd, "my.bin"), "wb") as f:
            f.write(b"\x1b@Hello\n\x1dV\x01")
        run = lambda cmd, **kw: subprocess.run(["bash", "-c", cmd], cwd=wd, capture_output=True, text=True, **kw)
        r = run("build/bin/spool --root out/root install")
        if r.returncode != 0:
            fail("install: " + r.stdout + r.stderr)
        readme = open(os.path.join(src, "README.md"), encoding="utf-8").read()
        pts = None
        for cmd in commands(readme):
            line = own(cmd.split("  #")[0].strip())
            if pts:
                line = line.replace("/dev/pts/N", pts)
            if line.endswith("&"):
                log = open(os.path.join(wd, "bg%d.log" % len(background)), "w+")
                p = subprocess.Popen(["bash", "-c", "exec " + line[:-1]], cwd=wd, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
                background.append((p, log, line))
                if "--transport pty" in line:
                    if not wait_for(lambda: re.search(r"/dev/pts/\d+", open(log.name).read())):
                        fail(line + ": no terminal named: " + open(log.name).read())
                    pts = re.search(r"/dev/pts/\d+", open(log.name).read()).group(0)
                elif "--transport tcp:" in line:
                    if not wait_for(lambda: ":9100" in open(log.name).read()):
                        fail(line + ": not listening: " + open(log.name).read())
                else:
                    time.sleep(1)
                if p.poll() is not None:
                    fail(line + ": ended at once: " + open(log.name).read())
                continue
            stdin, timeout, cut_ok = None, 120, False
            if "Quaver.exe" in line:
                comment = cmd.split("#", 1)[1]
                stdin = "\n".join(a.strip() for a in comment.replace("...", "").split(",") if a.strip()) + "\n"
            if " watch " in line:
                line, cut_ok = "timeout 3 " + line, True
            known = [why for key, why in KNOWN.items() if key in line]
            if known:
                line = "timeout 30 " + line
            try:
                r = run(line, input=stdin, timeout=timeout)
            except subprocess.TimeoutExpired:
                fail(line + ": still running after %d s" % timeout)
            if r.returncode != 0 and known:
                print("KNOWN FAULT: %s: %s" % (line, known[0]))
                for job in run("build/bin/spool --root out/root jobs MQK4600 | cut -f1").stdout.split():
                    run("build/bin/spool --root out/root cancel MQK4600 " + job)
                continue
            if r.returncode != 0 and not (cut_ok and r.returncode == 124):
                fail("%s: exit %d: %s%s" % (line, r.returncode, r.stdout, r.stderr))
            if "slip.doc" in line:
                prn = os.path.join(wd, "out", "root", "C", "output", "MQK4600.prn")
                if not os.path.exists(prn) or os.path.getsize(prn) == 0:
                    fail(line + ": the slip document wrote nothing to " + prn)
            print("ok: " + line)
        if not wait_for(lambda: os.path.exists(own("/tmp/h42/receipt-001.png")), 60):
            fail("the H-42 example wrote no receipt")
        rc, text = read_codes(src, own("/tmp/h42/receipt-001.png"))
        if rc != 0 or any(c not in text for c in CODES):
            fail("the H-42 example's receipt reads: " + text)

        # Each printer of the table with its simulator line.
        rows = re.findall(r"^\| (\S+\.INI) \| `printer-sim serve ([^`]*)` \|$", readme, re.M)
        if len(rows) != 9:
            fail("the table has %d data files, not 9" % len(rows))
        for i, (data, options) in enumerate(rows):
            address = "127.0.0.%d" % (100 + i)
            out = os.path.join(wd, "table%d" % i)
            os.makedirs(out)
            log = open(os.path.join(wd, "table%d.log" % i), "w+")
            sim = subprocess.Popen([os.path.join(build, "bin", "printer-sim"), "serve"] + options.split() +
                                   ["--transport", "tcp:" + address, "--out", out], stdout=log, stderr=subprocess.STDOUT)
            try:
                if not wait_for(lambda: ":9100" in open(log.name).read()):
                    fail(data + ": the simulator did not start: " + open(log.name).read())
                name = "T" + str(i)
                r = run("build/bin/spool --root out/root add-printer %s --data %s --port IP_%s" % (name, data, address))
                if r.returncode != 0:
                    fail(data + ": " + r.stdout + r.stderr)
                r = run("build/bin/spool --root out/root print-document %s tools/spool/samples/receipt.doc" % name,
                        timeout=120)
                if r.returncode != 0:
                    fail(data + ": " + r.stdout + r.stderr)
                png = os.path.join(out, "receipt-001.png")
                if not wait_for(lambda: os.path.exists(png), 60):
                    fail(data + ": no receipt: " + open(log.name).read())
                rc, text = read_codes(src, png)
                if rc != 0 or any(c not in text for c in CODES):
                    fail(data + " with " + options + ": the receipt reads: " + text)
                print("ok: %s with %s" % (data, options))
            finally:
                sim.terminate()
                sim.wait()
        print("every README command ran")
    finally:
        subprocess.run(["bash", "-c", "build/bin/spool --root out/root service stop"], cwd=wd, capture_output=True)
        for p, log, _ in background:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        shutil.rmtree(wd, ignore_errors=True)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
