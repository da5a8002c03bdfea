/* Device-load sampler: processor and memory use in hundredths of a percent. */
#ifndef IPC_DEV_INFO_H
#define IPC_DEV_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_DEV_INFO_Init(void);
int IPC_DEV_INFO_Deinit(void);
void IPC_DEV_INFO_GetUsage(unsigned int *pu32Cpu, unsigned int *pu32Mem);

/* For tests: read these files instead of "/proc/stat" and "/proc/meminfo"
 * (NULL restores the defaults). */
void IPC_DEV_INFO_SetSources(const char *pszStat, const char *pszMeminfo);

#ifdef __cplusplus
}
#endif

#endif
