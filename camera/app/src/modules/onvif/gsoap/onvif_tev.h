/* Event service (ver10) with the WS-BaseNotification operations it answers.
 * The camera produces no events: the subscription, pull and notification
 * requests are parsed only far enough to reach their handler (gSOAP skips
 * the elements not declared here), and every one of them answers a fault. */

//gsoap tev service name: Events
//gsoap tev service style: document
//gsoap tev service encoding: literal
//gsoap tev service namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev schema elementForm: qualified
//gsoap tev schema attributeForm: unqualified
//gsoap wsnt schema elementForm: qualified
//gsoap wsnt schema attributeForm: unqualified
//gsoap wstop schema elementForm: qualified
//gsoap wstop schema attributeForm: unqualified

struct tev__Capabilities {
    @bool *WSSubscriptionPolicySupport 0;
    @bool *WSPullPointSupport 0;
    @bool *WSPausableSubscriptionManagerInterfaceSupport 0;
    @int *MaxNotificationProducers 0;
    @int *MaxPullPoints 0;
    @bool *PersistentNotificationStorage 0;
};

/* The topic tree as literal XML (the fixed fragments). */
struct wstop__TopicSetType {
    _XML __any;
};

struct _tev__GetServiceCapabilities { };
struct _tev__GetServiceCapabilitiesResponse { struct tev__Capabilities *Capabilities 1; };
struct _tev__GetEventProperties { };
struct _tev__GetEventPropertiesResponse {
    $int __sizeTopicNamespaceLocation;
    char **TopicNamespaceLocation 1;
    bool wsnt__FixedTopicSet 1;
    struct wstop__TopicSetType *wstop__TopicSet 1;
    $int __sizeTopicExpressionDialect;
    char **wsnt__TopicExpressionDialect 1;
    $int __sizeMessageContentFilterDialect;
    char **MessageContentFilterDialect 1;
    $int __sizeMessageContentSchemaLocation;
    char **MessageContentSchemaLocation 1;
};
struct _tev__CreatePullPointSubscription { char *InitialTerminationTime 0; };
struct _tev__CreatePullPointSubscriptionResponse { };
struct _tev__PullMessages { char *Timeout 0; int *MessageLimit 0; };
struct _tev__PullMessagesResponse { };
struct _tev__SetSynchronizationPoint { };
struct _tev__SetSynchronizationPointResponse { };

/* WS-BaseNotification requests: only the simple fields of the schema. */
struct _wsnt__Unsubscribe { };
struct _wsnt__UnsubscribeResponse { };
struct _wsnt__GetMessages { int *MaximumNumber 0; };
struct _wsnt__GetMessagesResponse { };
struct _wsnt__DestroyPullPoint { };
struct _wsnt__DestroyPullPointResponse { };
struct _wsnt__Notify { };
struct _wsnt__NotifyResponse { };
struct _wsnt__CreatePullPoint { };
struct _wsnt__CreatePullPointResponse { };

//gsoap tev service method-action: GetServiceCapabilities http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilitiesRequest
int __tev__GetServiceCapabilities(struct _tev__GetServiceCapabilities *tev__GetServiceCapabilities, struct _tev__GetServiceCapabilitiesResponse &tev__GetServiceCapabilitiesResponse);
//gsoap tev service method-action: GetEventProperties http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesRequest
int __tev__GetEventProperties(struct _tev__GetEventProperties *tev__GetEventProperties, struct _tev__GetEventPropertiesResponse &tev__GetEventPropertiesResponse);
//gsoap tev service method-action: CreatePullPointSubscription http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest
int __tev__CreatePullPointSubscription(struct _tev__CreatePullPointSubscription *tev__CreatePullPointSubscription, struct _tev__CreatePullPointSubscriptionResponse &tev__CreatePullPointSubscriptionResponse);
//gsoap tev service method-action: PullMessages http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest
int __tev__PullMessages(struct _tev__PullMessages *tev__PullMessages, struct _tev__PullMessagesResponse &tev__PullMessagesResponse);
//gsoap tev service method-action: SetSynchronizationPoint http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointRequest
int __tev__SetSynchronizationPoint(struct _tev__SetSynchronizationPoint *tev__SetSynchronizationPoint, struct _tev__SetSynchronizationPointResponse &tev__SetSynchronizationPointResponse);
//gsoap wsnt service method-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest
int __wsnt__Unsubscribe(struct _wsnt__Unsubscribe *wsnt__Unsubscribe, struct _wsnt__UnsubscribeResponse &wsnt__UnsubscribeResponse);
//gsoap wsnt service method-action: GetMessages http://docs.oasis-open.org/wsn/bw-2/PullPoint/GetMessagesRequest
int __wsnt__GetMessages(struct _wsnt__GetMessages *wsnt__GetMessages, struct _wsnt__GetMessagesResponse &wsnt__GetMessagesResponse);
//gsoap wsnt service method-action: DestroyPullPoint http://docs.oasis-open.org/wsn/bw-2/PullPoint/DestroyPullPointRequest
int __wsnt__DestroyPullPoint(struct _wsnt__DestroyPullPoint *wsnt__DestroyPullPoint, struct _wsnt__DestroyPullPointResponse &wsnt__DestroyPullPointResponse);
//gsoap wsnt service method-action: Notify http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify
int __wsnt__Notify(struct _wsnt__Notify *wsnt__Notify, struct _wsnt__NotifyResponse &wsnt__NotifyResponse);
//gsoap wsnt service method-action: CreatePullPoint http://docs.oasis-open.org/wsn/bw-2/CreatePullPoint/CreatePullPointRequest
int __wsnt__CreatePullPoint(struct _wsnt__CreatePullPoint *wsnt__CreatePullPoint, struct _wsnt__CreatePullPointResponse &wsnt__CreatePullPointResponse);
