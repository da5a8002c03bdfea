/*
 * Constants, error codes and trace macros shared by every part of kmx_cve.
 */
#ifndef CVE_COMMON_H
#define CVE_COMMON_H

#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_media.h"
#include "kmx_zubi.h"
#include "linux_osal.h"

#define KMP_TRUE 1
#define KMP_FALSE 0

#define CVE_ERR_INVALID KMX_DEF_ERR(KMX_ID_CVE, 0x03)
#define CVE_ERR_UNEXIST KMX_DEF_ERR(KMX_ID_CVE, 0x05)
#define CVE_ERR_NULL_PTR KMX_DEF_ERR(KMX_ID_CVE, 0x06)
#define CVE_ERR_NOT_SUPPORT KMX_DEF_ERR(KMX_ID_CVE, 0x08)
#define CVE_ERR_NOMEM KMX_DEF_ERR(KMX_ID_CVE, 0x0C)
#define CVE_ERR_NOBUF KMX_DEF_ERR(KMX_ID_CVE, 0x0D)
#define CVE_ERR_FULL KMX_DEF_ERR(KMX_ID_CVE, 0x0F)
#define CVE_ERR_NO_PMZ KMX_DEF_ERR(KMX_ID_CVE, 0x10)
#define CVE_ERR_BUSY KMX_DEF_ERR(KMX_ID_CVE, 0x12)
#define CVE_ERR_HW_TIMEOUT KMX_DEF_ERR(KMX_ID_CVE, 0x40)
#define CVE_ERR_QUERY_TIMEOUT KMX_DEF_ERR(KMX_ID_CVE, 0x41)
/* The not-ready code carries 0x0F in the module field. */
#define CVE_ERR_NOT_READY KMX_DEF_ERR(0x0F, 0x10)

#define CVE_STATE_READY 0
#define CVE_STATE_STOPPING 1
#define CVE_STATE_UNINIT 2

#define CVE_MOD_VERSION 20210827
#define CVE_DEV_MINOR 17

#define cve_err(fmt, ...)                                                      \
	log_trace(KMX_LOG_ERR, KMX_ID_CVE, "[Func]:%s [Line]:%d [Error]:" fmt, \
		  __func__, __LINE__, ##__VA_ARGS__)
#define cve_info(fmt, ...)                                                     \
	log_trace(KMX_LOG_INFO, KMX_ID_CVE, "[Func]:%s [Line]:%d [Info]:" fmt, \
		  __func__, __LINE__, ##__VA_ARGS__)
#define cve_emerg(fmt, ...)                                               \
	log_trace(KMX_LOG_EMERG, KMX_ID_CVE,                              \
		  "[Func]:%s [Line]:%d [Emerg]:" fmt, __func__, __LINE__, \
		  ##__VA_ARGS__)

/*
 * The state is read by waiting queries while the framework's notice writes it.
 */
#ifdef __KERNEL__
#define cve_state_get() READ_ONCE(cve_state)
#define cve_state_set(v) WRITE_ONCE(cve_state, (v))
#else
#define cve_state_get() __atomic_load_n(&cve_state, __ATOMIC_RELAXED)
#define cve_state_set(v) __atomic_store_n(&cve_state, (v), __ATOMIC_RELAXED)
#endif

/* Module-wide state of the single engine (cve_module.c). */
extern int cve_state;
extern osal_atomic_t cve_user_ref;
extern osal_spinlock_t cve_spinlock;
extern void __iomem *cve_regs_map;
extern int cve_irq;
extern void *cve_pdev;
extern u8 cve_timeout_flag;

static inline struct kmx_mem_export_funcs *cve_mem_funcs(void)
{
	return (struct kmx_mem_export_funcs *)zubi_module_get_func_byid(
		KMX_ID_MEM);
}

/* The hard interrupt handler reads the time, and the registry may sleep: the
 * system service's table is fetched once by cve_init. */
extern struct kmx_sys_export_funcs *cve_sys;

static inline u64 cve_time_us(void)
{
	return cve_sys && cve_sys->get_time_us ? cve_sys->get_time_us() : 0;
}

#endif
