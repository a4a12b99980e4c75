#pragma once
// The phone service's record of one call, published as JSON on the call's MQTT topic for every
// call the service handles. Every member is required: an object that lacks one, at any level,
// fails the translation with "'<field>' not found!"; a JSON null leaves a member unset (a
// nested record null).
//
// The client reads "callId", "callState" (a text of CallState, call_state.h), "callType"
// ("DOORCALL" marks a call from a door station) and, of "remote", "extension" and
// "displayName"; the other members are read and kept only.

#include <dto/structure.h>
#include <dto/value.h>

#include <string>

namespace phone_service_rest_api_def {
namespace phone {

class Call : public dto::Structure<Call>
{
public:
    // The own side of the call. Local and Remote hold the same members, but they, and their
    // nested records, are distinct types.
    class Local : public dto::Structure<Local>
    {
    public:
        class ConnectedDevice : public dto::Structure<ConnectedDevice>
        {
        public:
            explicit ConnectedDevice(const std::string& name = "connectedDevice",
                                     const bool& optional = false)
                : Structure(name, optional)
                , id(addMember<dto::Value<std::string>>("id"))
            {
            }
            dto::MemberPtr<dto::Value<std::string>> id;
        };

        class PhoneEntity : public dto::Structure<PhoneEntity>
        {
        public:
            explicit PhoneEntity(const std::string& name = "phoneEntity",
                                 const bool& optional = false)
                : Structure(name, optional)
                , id(addMember<dto::Value<std::string>>("id"))
                , type(addMember<dto::Value<std::string>>("type"))
            {
            }
            dto::MemberPtr<dto::Value<std::string>> id;
            dto::MemberPtr<dto::Value<std::string>> type;
        };

        explicit Local(const std::string& name = "local", const bool& optional = false)
            : Structure(name, optional)
            , connectedDevice(addMember<ConnectedDevice>("connectedDevice"))
            , displayName(addMember<dto::Value<std::string>>("displayName"))
            , extension(addMember<dto::Value<std::string>>("extension"))
            , phoneEntity(addMember<PhoneEntity>("phoneEntity"))
        {
        }
        dto::MemberPtr<ConnectedDevice> connectedDevice;
        dto::MemberPtr<dto::Value<std::string>> displayName;
        dto::MemberPtr<dto::Value<std::string>> extension;
        dto::MemberPtr<PhoneEntity> phoneEntity;
    };

    // The partner side of the call.
    class Remote : public dto::Structure<Remote>
    {
    public:
        class ConnectedDevice : public dto::Structure<ConnectedDevice>
        {
        public:
            explicit ConnectedDevice(const std::string& name = "connectedDevice",
                                     const bool& optional = false)
                : Structure(name, optional)
                , id(addMember<dto::Value<std::string>>("id"))
            {
            }
            dto::MemberPtr<dto::Value<std::string>> id;
        };

        class PhoneEntity : public dto::Structure<PhoneEntity>
        {
        public:
            explicit PhoneEntity(const std::string& name = "phoneEntity",
                                 const bool& optional = false)
                : Structure(name, optional)
                , id(addMember<dto::Value<std::string>>("id"))
                , type(addMember<dto::Value<std::string>>("type"))
            {
            }
            dto::MemberPtr<dto::Value<std::string>> id;
            dto::MemberPtr<dto::Value<std::string>> type;
        };

        explicit Remote(const std::string& name = "remote", const bool& optional = false)
            : Structure(name, optional)
            , connectedDevice(addMember<ConnectedDevice>("connectedDevice"))
            , displayName(addMember<dto::Value<std::string>>("displayName"))
            , extension(addMember<dto::Value<std::string>>("extension"))
            , phoneEntity(addMember<PhoneEntity>("phoneEntity"))
        {
        }
        dto::MemberPtr<ConnectedDevice> connectedDevice;
        dto::MemberPtr<dto::Value<std::string>> displayName;
        dto::MemberPtr<dto::Value<std::string>> extension;
        dto::MemberPtr<PhoneEntity> phoneEntity;
    };

    explicit Call(const std::string& name = "call", const bool& optional = false)
        : Structure(name, optional)
        , callId(addMember<dto::Value<std::string>>("callId"))
        , callDirection(addMember<dto::Value<std::string>>("callDirection"))
        , callState(addMember<dto::Value<std::string>>("callState"))
        , callType(addMember<dto::Value<std::string>>("callType"))
        , local(addMember<Local>("local"))
        , remote(addMember<Remote>("remote"))
    {
    }
    dto::MemberPtr<dto::Value<std::string>> callId;
    dto::MemberPtr<dto::Value<std::string>> callDirection;
    dto::MemberPtr<dto::Value<std::string>> callState;
    dto::MemberPtr<dto::Value<std::string>> callType;
    dto::MemberPtr<Local> local;
    dto::MemberPtr<Remote> remote;
};

} // namespace phone
} // namespace phone_service_rest_api_def
