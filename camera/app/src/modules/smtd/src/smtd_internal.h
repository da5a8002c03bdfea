// Internals shared by the server, packet and command parts of the factory test service.
#ifndef SMTD_INTERNAL_H
#define SMTD_INTERNAL_H

#include "smtd.h"

#include <pthread.h>

struct FactoryTestClient;

struct TestWorker {
    CVX_TEST_REQ_S *pstReq;  // first member: what the callbacks work on
    int s32State;            // 1 created, 2 running, 3 stop asked, 4 stopped
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    void (*pfnTest)(TestWorker *);
    void (*pfnPost)(TestWorker *);
};

typedef void (*TestCallback)(TestWorker *);

TestWorker *SmtdWorker(void);
void SmtdWorkerSetRequest(const CVX_TEST_REQ_S *pstReq);
int SmtdWorkerQueueTest(TestCallback pfn);
int SmtdWorkerQueuePost(TestCallback pfn);

// Queues a built packet on the client's send fifo.
int SmtdClientSend(FactoryTestClient *pstClient, const unsigned char *pu8Data, int s32Len);

// 0 handled, 1 leave (exittest), -1 nothing answered.
int HandleClientCmd(FactoryTestClient *pstClient, const unsigned char *pu8Buf, int s32Len);

// Marks the item passed in the test result file; missing or bad files change nothing.
void SmtdMarkPassed(const char *pszItem);

#endif
