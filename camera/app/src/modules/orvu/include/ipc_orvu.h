/* Analytics integration: start and stop from main, and the refresh
 * callbacks of the analytics settings (group 10, sub-ids 1 to 13). */
#ifndef IPC_ORVU_H
#define IPC_ORVU_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when the settings cannot be read or frame grabbing cannot start
 * (nothing else is then started or registered). */
int IPC_ORVU_Init(void);
void IPC_ORVU_Deinit(void);

/* Sets the passenger totals to 0 and hides them until the next crossing
 * (web interface). 0. */
int ORVU_PERSON_ClearPassengerFlow(void);

/* Refresh callbacks: 0 applied, -2 unchanged, -1 rejected. */
int IPC_ORVU_RefreshFace(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshPerson(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshCar(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshPet(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshFire(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshCigarette(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshEbike(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshHand(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshMouse(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshHead(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshPose(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshMove(int s32Chn, const void *pParam);
int IPC_ORVU_RefreshThrow(int s32Chn, const void *pParam);

#ifdef __cplusplus
}
#endif

#endif
