// The image list as the GUI's image model takes it: the server's date texts read as ISO 8601
// and the images sorted newest first. Input lines: "<id>\t<camera name>\t<date text>".
// Whatever the dates hold:
// - the model shows every image once, each with the date its text reads as;
// - no image stands before one with a later date, and images of the same date keep the
//   server's order;
// - the row of an id is the row of its first image.
#include "list_models.h"

#include <fuzz_check.h>

#include <QDateTime>
#include <QModelIndex>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using morl2_client::core::ImageListItem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ImageListItem> images;
    std::size_t at = 0;
    while (at <= text.size() && images.size() < 64) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        ImageListItem item;
        item.id = std::atoi(line.substr(0, first).c_str());
        if (first != std::string::npos)
            item.cameraName = line.substr(first + 1, second == std::string::npos
                                                         ? std::string::npos
                                                         : second - first - 1);
        if (second != std::string::npos)
            item.date = line.substr(second + 1);
        images.push_back(item);
    }

    CImageModel model;
    model.setImageList(images);
    FUZZ_CHECK(model.rowCount() == static_cast<int>(images.size()));

    // Each row back to the server's position: the first unused image with its id, name and date.
    std::vector<bool> used(images.size(), false);
    std::vector<std::size_t> position(images.size());
    std::vector<QDateTime> dates(images.size());
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const int id = model.data(index, CImageModel::ImageIdRole).toInt();
        const QString name = model.data(index, CImageModel::ImageNameRole).toString();
        dates[row] = model.data(index, CImageModel::ImageDateRole).toDateTime();
        bool found = false;
        for (std::size_t i = 0; i < images.size() && !found; ++i) {
            if (used[i] || images[i].id != id ||
                QString::fromStdString(images[i].cameraName) != name)
                continue;
            const QDateTime expected =
                QDateTime::fromString(QString::fromStdString(images[i].date), Qt::ISODate);
            const bool sameDate = expected.isValid()
                                      ? dates[row].isValid() && expected == dates[row]
                                      : !dates[row].isValid();
            if (!sameDate)
                continue;
            used[i] = true;
            position[row] = i;
            found = true;
        }
        FUZZ_CHECK(found);
    }
    for (std::size_t row = 1; row < images.size(); ++row) {
        FUZZ_CHECK(!(dates[row - 1] < dates[row]));
        if (!(dates[row] < dates[row - 1]))
            FUZZ_CHECK(position[row - 1] < position[row]);
    }
    for (std::size_t row = 0; row < images.size(); ++row) {
        const int id = images[position[row]].id;
        const int found = model.indexOfImageId(id);
        if (id == -1) {
            FUZZ_CHECK(found == -1);
            continue;
        }
        FUZZ_CHECK(found >= 0 && found <= static_cast<int>(row));
        FUZZ_CHECK(images[position[found]].id == id);
        for (int before = 0; before < found; ++before)
            FUZZ_CHECK(images[position[before]].id != id);
    }
    return 0;
}
