// The encoders that BarcodeBlock dispatches to. Each takes the checked private
// copy of the request (bar height already scaled by 4/3), fills info when it is
// set, draws into image when it is set, and returns a status code.
#pragma once

#include "barcode.h"

int32_t RenderUpcA(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderUpcE(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderEan13(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderEan8(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderCode39(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderItf(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderCodabar(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderCode93(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderCode128(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderPdf417(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderQrCode(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
int32_t RenderDataMatrix(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image);
