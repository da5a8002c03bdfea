// Internals shared by the server, packet and command parts of the factory test service.
#ifndef SMTD_INTERNAL_H
#define SMTD_INTERNAL_H

#include "smtd.h"

#include <functional>
#include <pthread.h>

struct FactoryTestClient;

// The worker runs a callback on its own copy of the current request, without
// the mutex, and afterwards publishes what the callback changed, unless the
// request was replaced or those fields were changed meanwhile: the server
// thread never waits for a running test.
struct TestWorker {
    CVX_TEST_REQ_S *pstReq;  // first member: what the callbacks work on
    int s32State;            // 1 created, 2 running, 3 stop asked, 4 stopped
    unsigned u32Gen;         // bumped by every new request
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    void (*pfnTest)(TestWorker *);
    void (*pfnPost)(TestWorker *);
};

typedef void (*TestCallback)(TestWorker *);

TestWorker *SmtdWorker(void);
void SmtdWorkerSetRequest(const CVX_TEST_REQ_S *pstReq);
// Reads and changes the current request in one critical section; false when there is none.
bool SmtdWorkerEdit(const std::function<void(CVX_TEST_REQ_S &)> &fn);
int SmtdWorkerQueueTest(TestCallback pfn);
int SmtdWorkerQueuePost(TestCallback pfn);

// Queues a built packet on the client's send fifo.
int SmtdClientSend(FactoryTestClient *pstClient, const unsigned char *pu8Data, int s32Len);

// 0 handled, 1 leave (exittest), -1 nothing answered.
int HandleClientCmd(FactoryTestClient *pstClient, const unsigned char *pu8Buf, int s32Len);

// Marks the item passed in the test result file; missing or bad files change nothing.
void SmtdMarkPassed(const char *pszItem);

#endif
