/*
 * kmx_zubi: character devices, proc files and the registry of media modules
 * by numeric id with the function tables they publish. Record layouts are
 * those of the 32-bit target (asserted there); the drivers only use the
 * named fields.
 */
#ifndef KMX_ZUBI_H
#define KMX_ZUBI_H

#include "kmx_compat.h"
#include "linux_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module ids of the registry. */
enum kmx_mod_id {
    KMX_ID_SYS = 2,
    KMX_ID_MEM = 3,
    KMX_ID_VB = 4,
    KMX_ID_ISP = 7,
    KMX_ID_MTN = 8,
    KMX_ID_GE2D = 10,
    KMX_ID_CVE = 13,
    KMX_ID_AUDIO = 16,
    KMX_ID_AUDIO_IN = 17,
    KMX_ID_AUDIO_OUT = 18,
    KMX_ID_AI = 19,
    KMX_ID_AO = 20,
    KMX_ID_AENC = 23,
    KMX_ID_ADEC = 24,
};

/* Module error codes: 0xA0MM80EE, MM the module id, EE the error number. */
#define KMX_DEF_ERR(mod, err) ((int)(0xA0008000u | (((u32)(mod)&0xFFu) << 16) | ((u32)(err)&0xFFu)))

/* Result of a wait or a semaphore interrupted by a signal. */
#define KMX_ERESTARTSYS (-512)

/* ioctl number layout (Linux's): nr 0-7, type 8-15, size 16-29, dir 30-31. */
#define KMX_IOC_NONE 0u
#define KMX_IOC_WRITE 1u
#define KMX_IOC_READ 2u
#define KMX_IOC_NR(cmd) ((cmd)&0xFFu)
#define KMX_IOC_TYPE(cmd) (((cmd) >> 8) & 0xFFu)
#define KMX_IOC_SIZE(cmd) (((cmd) >> 16) & 0x3FFFu)
#define KMX_IOC_DIR(cmd) (((cmd) >> 30) & 0x3u)

/*
 * File operations, eight slots; a slot the module does not serve is zero.
 * private_data is the address of the open file's 32-bit private word.
 * ioctl gets the kernel copy of the argument record (0 when the code has no
 * size); the framework copies it in before and out after the call, whole.
 */
struct zubi_fops {
    int (*open)(void *private_data);
    ssize_t (*read)(char __user *buf, size_t size, long *offset, void *private_data);
    ssize_t (*write)(const char __user *buf, size_t size, long *offset, void *private_data);
    void *reserved0;
    int (*release)(void *private_data);
    long (*unlocked_ioctl)(unsigned int cmd, unsigned long arg, void *private_data);
    void *reserved1;
    int (*mmap)(osal_vm_t *vm, unsigned long start, unsigned long end, unsigned long vm_pgoff,
                void *private_data);
};

struct zubi_device {
    char devfs_name[32];
    void *framework; /* the framework's own state */
    unsigned int minor;
    struct zubi_fops *fops;
    void *reserved[5];
};

struct zubi_module {
    void *reserved0[2];
    char name[16];
    u32 mod_id;
    int (*init)(void *arg);
    void (*exit)(void);
    int (*query_state)(int *state);
    int (*notify)(int event);
    int (*get_ver)(void);
    void *reserved1;
    void *export_funcs;
    void *reserved2[2];
};

#define ZUBI_STATE_READY 17
#define ZUBI_STATE_BUSY 34
#define ZUBI_NOTIFY_STOP 17

struct zubi_proc_entry {
    char name[32];
    void *framework[7];
    int (*read)(void *seqfile);
    ssize_t (*write)(void *file, const char __user *buf, size_t count, long long *ppos);
    void *private_data;
};

#if !defined(__LP64__) && !defined(_WIN64)
KMX_STATIC_ASSERT(offsetof(struct zubi_device, minor) == 0x24, "device number at 0x24");
KMX_STATIC_ASSERT(offsetof(struct zubi_device, fops) == 0x28, "fops at 0x28");
KMX_STATIC_ASSERT(sizeof(struct zubi_fops) == 32, "eight file operation words");
KMX_STATIC_ASSERT(sizeof(struct zubi_module) == 64, "module record is 64 bytes");
KMX_STATIC_ASSERT(offsetof(struct zubi_module, mod_id) == 0x18, "module id at 0x18");
KMX_STATIC_ASSERT(offsetof(struct zubi_module, get_ver) == 0x2C, "version at 0x2C");
KMX_STATIC_ASSERT(offsetof(struct zubi_module, export_funcs) == 0x34, "export table at 0x34");
KMX_STATIC_ASSERT(offsetof(struct zubi_proc_entry, read) == 0x3C, "proc show at 0x3C");
KMX_STATIC_ASSERT(offsetof(struct zubi_proc_entry, write) == 0x40, "proc write at 0x40");
#endif

struct zubi_device *zubi_device_create(const char *name);
void zubi_device_destroy(struct zubi_device *dev);
#ifdef __KERNEL__
/* An open file of the device pins the module that registered it, so that
 * the module cannot be unloaded under the file. */
int zubi_device_register_owner(struct zubi_device *dev, struct module *owner);
#define zubi_device_register(dev) zubi_device_register_owner((dev), THIS_MODULE)
#else
int zubi_device_register(struct zubi_device *dev);
#endif
void zubi_device_unregister(struct zubi_device *dev);

int zubi_module_register(struct zubi_module *module);
void zubi_module_unregister(int mod_id);
void *zubi_module_get_func_byid(int mod_id);

struct zubi_proc_entry *zubi_create_proc_entry(const char *name);
void zubi_remove_proc_entry(const char *name);
void zubi_module_show_kmp_version(void *seqfile, const char *tag);

#ifdef __cplusplus
}
#endif

#endif
