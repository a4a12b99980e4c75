#pragma once
// Shared ownership of the media-library objects the facade holds (accounts, calls, video
// elements). `adoptNukmediaElement` attaches the new object's generation (media_generations.h)
// and wraps it; the deleter detaches it, logs and destroys it through the media library. So a
// notification queued for an object is dropped once the facade has let the object go, even
// when a new object takes the same address.
//
// Adopt an object right after the library made it, before anything that can make it call
// back (starting an outgoing call, registering an account).

#include "media_generations.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <memory>

namespace kvoMedia {

template <typename T>
struct NukmediaElementCustomDeleter
{
    void operator()(T* object) const
    {
        if (object == nullptr)
            return;
        mediaObjectGenerations().detach(object);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting object of type %", object->getName());
        T::destroy(object);
    }
};

template <typename T>
std::shared_ptr<T> adoptNukmediaElement(T* object)
{
    if (object == nullptr)
        return {};
    mediaObjectGenerations().attach(object);
    return std::shared_ptr<T>(object, NukmediaElementCustomDeleter<T>());
}

} // namespace kvoMedia
