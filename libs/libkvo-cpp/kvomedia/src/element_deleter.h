#pragma once
// Shared ownership of the media-library objects the facade's managers hold: when the last
// owner lets go, the object leaves the generation stamps (so that a late notification about
// it is dropped) and is destroyed through the media library.

#include "media_generations.h"

#include <kvomedia/kvomedia_types.h>

#include <nukmedia/audio.h>
#include <nukmedia/media_object.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>

#include <log/log.h>

namespace kvoMedia {

struct NukmediaElementCustomDeleter
{
    // Any other media object (streams, video elements).
    void operator()(nukMedia::CMediaObject* object) const
    {
        if (object == nullptr)
            return;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %", object->getName());
        mediaObjectGenerations().detach(object);
        nukMedia::CMediaObject::destroy(object);
    }
    void operator()(nukMedia::CSipCall* call) const
    {
        if (call == nullptr)
            return;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %", call->getName());
        mediaObjectGenerations().detach(call);
        nukMedia::CSipCall::destroy(call);
    }
    void operator()(nukMedia::CSipAccount* account) const
    {
        if (account == nullptr)
            return;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %", account->getName());
        mediaObjectGenerations().detach(account);
        nukMedia::CMediaObject::destroy(account);
    }
    // The audio objects report nothing through the generations; they are only destroyed.
    void operator()(nukMedia::CAudioPlayer* player) const
    {
        if (player == nullptr)
            return;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %", player->getName());
        nukMedia::CMediaObject::destroy(player);
    }
    // Leaves the media library's master device in place.
    void operator()(nukMedia::CAudioDevice* device) const
    {
        if (device == nullptr)
            return;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %", device->getName());
        nukMedia::CAudioDevice::destroy(device);
    }
    void operator()(nukMedia::CHandsfree* handsfree) const
    {
        if (handsfree == nullptr)
            return;
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %",
                handsfree->getName());
        nukMedia::CMediaObject::destroy(handsfree);
    }
};

} // namespace kvoMedia
