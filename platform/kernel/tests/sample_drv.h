/* ioctl set of the harness's sample driver. */
#ifndef SAMPLE_DRV_H
#define SAMPLE_DRV_H

#define SMP_MOD_ID 99
#define SMP_INDEX_NUM 4
#define SMP_REG_BASE 0xFE000000ul

struct smp_echo {
    u32 in;
    u32 out;
};

#define SMP_IOC_SET_INDEX 0x40047301u /* in, 4 */
#define SMP_IOC_SET_VALUE 0x40047302u /* in, 4 */
#define SMP_IOC_GET_VALUE 0x80047303u /* out, 4 */
#define SMP_IOC_ECHO 0xC0087304u      /* in and out, 8 */
#define SMP_IOC_WAIT 0x00007305u      /* none */

#endif
