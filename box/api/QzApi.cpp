// Placeholder entry points until the box lands.
#include "qzUsbPciDll.h"

extern "C" {
int32_t Qz_InitialCard(int32_t, int32_t, int32_t) { return 0; }
int32_t Qz_ReleaseCard(void) { return 0; }
int32_t Qz_PhoneIsPickUp(int32_t, int32_t) { return 1; }
int32_t Qz_PhoneIsRing(int32_t, int32_t) { return 0; }
int32_t Qz_ReadyReceiveDtmf(int32_t, int32_t) { return 0; }
int32_t Qz_GetDtmfStr(int32_t, int32_t) { return 255; }
int32_t Qz_ReadyReceiveCid(int32_t, int32_t) { return 0; }
int32_t Qz_GetCidStr(int32_t, int32_t, char*, char*, char*) { return 0; }
int32_t Qz_StartPlayFile(int32_t, int32_t, const char*, int32_t) { return 0; }
int32_t Qz_StopPlayFile(int32_t, int32_t) { return 0; }
int32_t Qz_CheckPlayFileEnd(int32_t, int32_t) { return 1; }
int32_t Qz_StartRecordFile(int32_t, int32_t, const char*) { return 0; }
int32_t Qz_StopRecordFile(int32_t, int32_t) { return 0; }
int32_t Qz_StartListenLine(int32_t, int32_t) { return 0; }
int32_t Qz_StopListenLine(void) { return 0; }
int32_t Qz_CheckSilenceDelay(int32_t, int32_t, int32_t) { return 0; }
int32_t Qz_ConvertRecordFileToWavFile(const char*, const char*) { return 0; }
}
