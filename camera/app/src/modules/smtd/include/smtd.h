/* Factory test service on TCP 6880. */
#ifndef SMTD_H
#define SMTD_H

#ifdef __cplusplus
extern "C" {
#endif

int FactoryTestStart(void);

#ifdef __cplusplus
}
#endif

#endif
