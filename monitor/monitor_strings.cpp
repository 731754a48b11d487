// The monitor's string table: the texts its status reports load by id.
#include "monitor.h"

namespace {

const KOLV_RESOURCE kStrings[] = {
    KOLV_RES_STRING(IDS_BUSY, u"Busy"),
    KOLV_RES_STRING(IDS_OUT_OF_PAPER, u"Out of Paper"),
    KOLV_RES_STRING(IDS_DOOR_OPEN, u"Door Open"),
    KOLV_RES_STRING(IDS_CUTTER_ERROR, u"Cutter error"),
    KOLV_RES_STRING(IDS_PRINTING_STOPPED, u"Printing stopped"),
    KOLV_RES_STRING(IDS_HEAD_TEMP, u"Print head temp error"),
    KOLV_RES_STRING(IDS_POWER_SUPPLY, u"Power supply error"),
    KOLV_RES_STRING(IDS_HEAD_NOT_CONNECTED, u"Print head not connected"),
    KOLV_RES_STRING(IDS_OFFLINE, u"Offline"),
    KOLV_RES_STRING(IDS_USER_INTERVENTION, u"User intervention Required"),
    KOLV_RES_STRING(IDS_PAPER_JAM, u"Paper Jam"),
    KOLV_RES_STRING(IDS_SLIP_PAPER_JAM, u"Slip Paper Jam"),
    KOLV_RES_STRING(IDS_CARRIAGE_JAM, u"Carriage Motor Jam"),
    KOLV_RES_STRING(IDS_SHUTTER_JAM, u"Shutter Motor Jam"),
    KOLV_RES_STRING(IDS_IMPACT_HEAD_TEMP, u"Impact head temp error"),
    KOLV_RES_STRING(IDS_SLIP_PAUSE, u"Pause slip station - please insert paper"),
    KOLV_RES_STRING(IDS_SLIP_RESUME, u"Resume slip station printing"),
    KOLV_RES_STRING(IDS_SLIP_COMPLETED, u"Printing Completed"),
};
const KOLV_RESOURCE_TABLE kTable = {sizeof(kStrings) / sizeof(kStrings[0]), kStrings};

}  // namespace

extern "C" KOLV_EXPORT const KOLV_RESOURCE_TABLE* WINAPI KolvResourceTable(void) { return &kTable; }
