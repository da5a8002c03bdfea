// Event service (ver10): the fixed topic set and the subscription
// capabilities. The camera produces no events, so every subscription, pull
// and notification request answers a fault.
#include "onvif_internal.h"
#include "onvif_server.h"

#include "soapH.h"

#include <initializer_list>
#include <new>
#include <string>

namespace {

// A macro rather than a constant, because adjacent string literals join at compile time only when
// each piece is itself a literal. The first two topics paste it into their Source part, so a
// change here alters both.
#define ONVIF_TOKEN_ITEMS                                                                                              \
    "<tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"                    \
    "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"                 \
    "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xsd:string\"/>"

// Each topic path element is marked as a topic; the prefixes are those the
// envelope declares (tns1, wstop, tt, xsd).
constexpr const char *kTopics[] = {
    "<tns1:RuleEngine wstop:topic=\"true\"><CellMotionDetector wstop:topic=\"true\"><Motion wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"true\"><tt:Source>" ONVIF_TOKEN_ITEMS "</tt:Source><tt:Data>"
    "<tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xsd:boolean\"/></tt:Data></tt:MessageDescription>"
    "</Motion></CellMotionDetector></tns1:RuleEngine>",
    "<tns1:RuleEngine wstop:topic=\"true\"><TamperDetector wstop:topic=\"true\"><Tamper wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"true\"><tt:Source>" ONVIF_TOKEN_ITEMS "</tt:Source><tt:Data>"
    "<tt:SimpleItemDescription Name=\"IsTamper\" Type=\"xsd:boolean\"/></tt:Data></tt:MessageDescription>"
    "</Tamper></TamperDetector></tns1:RuleEngine>",
    "<tns1:Device wstop:topic=\"true\"><Trigger wstop:topic=\"true\"><DigitalInput wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"true\"><tt:Source>"
    "<tt:SimpleItemDescription Name=\"InputToken\" Type=\"tt:ReferenceToken\"/></tt:Source><tt:Data>"
    "<tt:SimpleItemDescription Name=\"LogicalState\" Type=\"xsd:boolean\"/></tt:Data></tt:MessageDescription>"
    "</DigitalInput></Trigger></tns1:Device>",
    "<tns1:Media wstop:topic=\"true\"><ProfileChanged wstop:topic=\"true\"><tt:MessageDescription><tt:Source>"
    "<tt:SimpleItemDescription Name=\"Token\" Type=\"ReferenceToken\"/></tt:Source></tt:MessageDescription>"
    "</ProfileChanged></tns1:Media>",
    "<tns1:Media wstop:topic=\"true\"><ConfigurationChanged wstop:topic=\"true\"><tt:MessageDescription><tt:Source>"
    "<tt:SimpleItemDescription Name=\"Token\" Type=\"ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"Type\" Type=\"xsd:string\"/></tt:Source></tt:MessageDescription>"
    "</ConfigurationChanged></tns1:Media>",
};
#undef ONVIF_TOKEN_ITEMS

// The limit counts characters without the terminating zero and applies to each fragment by itself;
// the text joined from all of them is not measured.
constexpr size_t kTopicMax = 767;
// Counts by hand so that it can run in a constant expression. A fragment of 767 characters passes,
// one of 768 stops the build.
constexpr bool Fits(const char *s) {
    size_t n = 0;
    while (s[n] != '\0')
        n++;
    return n <= kTopicMax;
}
// The entries are named one by one: a sixth topic would be sent with the others but stay
// unmeasured until it is added here too.
static_assert(Fits(kTopics[0]) && Fits(kTopics[1]) && Fits(kTopics[2]) && Fits(kTopics[3]) && Fits(kTopics[4]),
              "a topic fragment outgrew its buffer");

// Static storage matters, since the reply header keeps a pointer to this text and gSOAP reads it
// after the handler has returned.
const char kActionProperties[] = "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse";

// The object lives in the context's memory and no destructor is run for it, so T must not own
// anything outside that memory.
template <class T>
T *New(struct soap *soap) {
    // soap_malloc gives raw bytes; constructing with T() sets a defined start value, for instance
    // false for a bool or 0 for an int.
    T *p = static_cast<T *>(soap_malloc(soap, sizeof(T)));
    return p != nullptr ? new (p) T() : nullptr;
}

// Optional response fields are pointers, where null means absent. Value(soap, false) therefore
// sends an explicit false, which differs from leaving the field unset. T is deduced from the
// argument and must match the field exactly: 5 yields an int pointer, true a bool pointer.
template <class T>
T *Value(struct soap *soap, T v) {
    T *p = New<T>(soap);
    if (p != nullptr)
        *p = v;
    return p;
}

// A list of constant texts: the context points at them.
char **List(struct soap *soap, int *pSize, std::initializer_list<const char *> texts) {
    // Only the pointers are copied, because the initializer list's own array is gone after the
    // call. The texts must outlive the reply, as string literals do.
    char **out = static_cast<char **>(soap_malloc(soap, sizeof(char *) * texts.size()));
    *pSize = 0;
    // The count is already 0 here, so a failed allocation leaves an empty list and not a count
    // without an array.
    if (out == nullptr)
        return nullptr;
    // The count doubles as the write index: with two texts it goes 0, 1, 2 and ends as the size
    // the serializer reads.
    for (const char *t : texts)
        out[(*pSize)++] = const_cast<char *>(t);
    return out;
}

}  // namespace

SOAP_FMAC5 int SOAP_FMAC6 __tev__GetServiceCapabilities(struct soap *soap, struct _tev__GetServiceCapabilities *,
                                                        struct _tev__GetServiceCapabilitiesResponse &r) {
    // c and r.Capabilities point at the same object, so what is set through c is what gets sent.
    auto *c = r.Capabilities = New<tev__Capabilities>(soap);
    c->WSSubscriptionPolicySupport = Value(soap, true);
    c->WSPullPointSupport = Value(soap, true);
    c->WSPausableSubscriptionManagerInterfaceSupport = Value(soap, false);
    c->MaxNotificationProducers = Value(soap, 5);
    c->MaxPullPoints = Value(soap, 5);
    c->PersistentNotificationStorage = Value(soap, false);
    return SOAP_OK;
}

// Unlike the capabilities request, this one is not on the dispatch's no-authentication list, so it
// runs only after the login and access checks.
SOAP_FMAC5 int SOAP_FMAC6 __tev__GetEventProperties(struct soap *soap, struct _tev__GetEventProperties *,
                                                    struct _tev__GetEventPropertiesResponse &r) {
    r.TopicNamespaceLocation = List(soap, &r.__sizeTopicNamespaceLocation,
                                    {"http://www.onvif.org/onvif/ver10/topics/topicns.xml"});
    r.wsnt__FixedTopicSet = true;
    r.wstop__TopicSet = New<wstop__TopicSetType>(soap);
    std::string topics;
    for (const char *t : kTopics)
        topics += t;
    // gSOAP writes this field as literal XML, so every fragment must be well formed. Fragments are
    // not merged: the two RuleEngine topics go out as sibling elements, each with its full path.
    // The copy is needed because the local string ends with this function, before the answer is
    // sent.
    r.wstop__TopicSet->__any = soap_strdup(soap, topics.c_str());
    r.wsnt__TopicExpressionDialect =
        List(soap, &r.__sizeTopicExpressionDialect,
             {"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet",
              "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"});
    r.MessageContentFilterDialect = List(soap, &r.__sizeMessageContentFilterDialect,
                                         {"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"});
    r.MessageContentSchemaLocation = List(soap, &r.__sizeMessageContentSchemaLocation,
                                          {"http://www.onvif.org/onvif/ver10/schema/onvif.xsd"});
    // The answer header: the response action and nothing of the request's
    // security.
    soap->header = New<SOAP_ENV__Header>(soap);
    // Without memory the header stays null and the answer still goes out, only without its action.
    if (soap->header != nullptr)
        soap->header->wsa5__Action = const_cast<char *>(kActionProperties);
    return SOAP_OK;
}

// No subscription can be made, so there is nothing to pull, renew or end.
SOAP_FMAC5 int SOAP_FMAC6 __tev__CreatePullPointSubscription(struct soap *, struct _tev__CreatePullPointSubscription *,
                                                             struct _tev__CreatePullPointSubscriptionResponse &) {
    // The return code alone makes gSOAP answer a fault; no subcode or reason is filled in, unlike
    // the faults made by ONVIF_BuildFault. The response object stays untouched.
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __tev__PullMessages(struct soap *, struct _tev__PullMessages *,
                                              struct _tev__PullMessagesResponse &) {
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __tev__SetSynchronizationPoint(struct soap *, struct _tev__SetSynchronizationPoint *,
                                                         struct _tev__SetSynchronizationPointResponse &) {
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __wsnt__Unsubscribe(struct soap *, struct _wsnt__Unsubscribe *,
                                              struct _wsnt__UnsubscribeResponse &) {
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __wsnt__GetMessages(struct soap *, struct _wsnt__GetMessages *,
                                              struct _wsnt__GetMessagesResponse &) {
    return SOAP_FAULT;
}
SOAP_FMAC5 int SOAP_FMAC6 __wsnt__DestroyPullPoint(struct soap *, struct _wsnt__DestroyPullPoint *,
                                                   struct _wsnt__DestroyPullPointResponse &) {
    return SOAP_FAULT;
}
// Here the roles are reversed: a Notify is a message delivered to the camera, and it keeps no
// consumer for one.
SOAP_FMAC5 int SOAP_FMAC6 __wsnt__Notify(struct soap *, struct _wsnt__Notify *, struct _wsnt__NotifyResponse &) {
    return SOAP_FAULT;
}
// This is a second way to ask for a pull point, besides CreatePullPointSubscription. Both have to
// refuse, since the pull, renewal and destroy handlers rely on none existing.
SOAP_FMAC5 int SOAP_FMAC6 __wsnt__CreatePullPoint(struct soap *, struct _wsnt__CreatePullPoint *,
                                                  struct _wsnt__CreatePullPointResponse &) {
    return SOAP_FAULT;
}
