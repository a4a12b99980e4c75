/*
 * A test can hand a manager this store through IConfigManager and then inspect or change the
 * stored sections directly. Reads look a section up by the item's name and parse the JSON into the
 * item. Writes serialise the item, store the text under its name and count the write. One mutex
 * guards the sections, the consumer list and the counter. Consumers are only recorded and handed
 * back, never called.
 */
#pragma once
// An in-memory configuration store for the managers that keep a section: sections are kept as
// JSON text by name, so a test can seed one, read what a manager wrote, or break one.

#include <client_gui_base/i_config_manager.h>

#include <dto/array.h>
#include <dto/json/dto_to_json_translator.h>
#include <dto/json/json_to_dto_translator.h>
#include <dto/structure.h>
#include <json_utils/json_utils.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gui_base_test {

class FakeConfigManager : public morl2_client::gui_base::IConfigManager
{
public:
    using Consumer = morl2_client::gui_base::IConfigurationConsumer;

    // Duplicates are kept, so adding the same consumer twice lists it twice.
    void addConsumer(Consumer* consumer) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        consumers_.push_back(consumer);
    }
    // The erase-remove idiom drops every entry equal to the pointer, so one call undoes any number
    // of adds; an unknown pointer changes nothing.
    void removeConsumer(Consumer* consumer) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        consumers_.erase(std::remove(consumers_.begin(), consumers_.end(), consumer),
                         consumers_.end());
    }
    // Structures and arrays share the private read and write through their common dto::Item base,
    // keyed only by the item's name.
    bool readSection(dto::StructureBase& section) override { return read(section); }
    bool writeSection(const dto::StructureBase& section) override { return write(section); }
    bool readArraySection(dto::ArrayBase& section) override { return read(section); }
    bool writeArraySection(const dto::ArrayBase& section) override { return write(section); }

    // The stored text of a section; empty when there is none.
    std::string section(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = sections_.find(name);
        return it == sections_.end() ? std::string() : it->second;
    }
    void setSection(const std::string& name, const std::string& json)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sections_[name] = json;
    }
    std::vector<Consumer*> consumers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return consumers_;
    }
    // Counts every write, including one that rewrites a section with the same text.
    std::size_t writes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    // Takes no lock itself: section() locks for the lookup only, and std::mutex is not recursive.
    // A missing or empty section gives false before the item is touched, and text that fails to
    // parse or translate also gives false.
    bool read(dto::Item& item)
    {
        const std::string text = section(item.getName());
        if (text.empty())
            return false;
        try {
            dto::json::JsonToDtoTranslator().translate(*json_utils::parse(text), item);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Serialises outside the lock, then replaces any earlier text under the name; it always
    // reports success.
    bool write(const dto::Item& item)
    {
        const std::string text =
            json_utils::toString(*dto::json::DtoToJsonTranslator().translate(item));
        std::lock_guard<std::mutex> lock(mutex_);
        sections_[item.getName()] = text;
        ++writes_;
        return true;
    }

    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> sections_;
    std::vector<Consumer*> consumers_;
    std::size_t writes_ = 0;
};

} // namespace gui_base_test
