/*
 * Provides the shared setup for the skin-layer tests. ensureApplication creates the application
 * object, while png and solid produce image bytes for test resources. A ResourceSet collects
 * path-to-bytes entries, lays them out in the binary resource format only when registerSet runs,
 * and unregisters that same buffer when it is destroyed. Every file must therefore be added before
 * registerSet is called. WidgetOwner hands layers a real widget and replaces repainting with a
 * counter that tests can read.
 */
#pragma once
// Helpers of the skin-layer tests: the application object on the offscreen
// platform, a small resource set built in memory and registered with Qt's
// resource system, and a layer owner around a plain widget.

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QResource>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace skintest {

inline void ensureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "SkinTests";
    static char* argv[] = {name, nullptr};
    new zpApplication(argc, argv);
}

// Encodes the image as PNG into an in-memory byte array.
inline QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An ARGB32 image of the given size, every pixel set to argb.
inline QImage solid(int width, int height, QRgb argb) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(argb);
    return image;
}

// A set of files ("png/a/b.png" -> bytes) compiled into the binary resource
// format in memory and mapped under ":/" while the object lives.
class ResourceSet {
public:
    ResourceSet() = default;
    ResourceSet(const ResourceSet&) = delete;
    ResourceSet& operator=(const ResourceSet&) = delete;
    // Unregisters on destruction, so the ":/" paths last no longer than the object.
    ~ResourceSet() { unregisterSet(); }

    // A QMap keeps paths sorted, and adding an existing path replaces its bytes.
    void add(const QString& path, const QByteArray& data) { files_.insert(path, data); }

    // build runs here, so files added after registration are not seen until registerSet is called
    // again. The registered pointer is blob_'s data, which unregisterSet passes back unchanged.
    bool registerSet() {
        build();
        registered_ = QResource::registerResource(reinterpret_cast<const uchar*>(blob_.constData()));
        return registered_;
    }
    void unregisterSet() {
        if (registered_) QResource::unregisterResource(reinterpret_cast<const uchar*>(blob_.constData()));
        registered_ = false;
    }

private:
    // Each node is a directory unless it is the last part of a path. firstChild is the position of
    // its first child in the breadth-first order written out by build.
    struct Node {
        QString name;
        bool directory = true;
        QByteArray data;
        std::vector<int> children;
        int firstChild = 0;
    };

    // The name hash the resource system looks children up by.
    static uint32_t nameHash(const QString& name) {
        // For each character the hash shifts left four bits and adds the code unit, folds the top
        // nibble down by 23 bits, and keeps 28 bits. For example, "ab" gives 97, then (97<<4)+98 =
        // 1650.
        uint32_t h = 0;
        for (QChar ch : name) {
            h = (h << 4) + ch.unicode();
            h ^= (h & 0xf0000000u) >> 23;
            h &= 0x0fffffffu;
        }
        return h;
    }
    static void put32(QByteArray& out, uint32_t v) {
        // Big-endian, most significant byte first, like put16.
        for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xff));
    }
    static void put16(QByteArray& out, uint16_t v) {
        out.append(char(v >> 8));
        out.append(char(v & 0xff));
    }

    void build() {
        // tree[0] is the unnamed root. A deque is used because push_back leaves the elements
        // already in it where they are.
        std::deque<Node> tree(1);
        for (auto it = files_.constBegin(); it != files_.constEnd(); ++it) {
            int current = 0;
            // Empty parts are skipped, so a leading slash or a doubled slash gives the same nodes.
            const QStringList parts = it.key().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (int i = 0; i < parts.size(); ++i) {
                const bool last = i == parts.size() - 1;
                int found = -1;
                // Looks among the current node's children for one with this name, so files that
                // share a folder share its directory node.
                for (int child : tree[size_t(current)].children)
                    if (tree[size_t(child)].name == parts[i]) found = child;
                if (found < 0) {
                    found = int(tree.size());
                    Node node;
                    node.name = parts[i];
                    node.directory = !last;
                    if (last) node.data = it.value();
                    tree.push_back(node);
                    tree[size_t(current)].children.push_back(found);
                }
                current = found;
            }
        }
        // Breadth-first order, the children of each directory contiguous and
        // sorted by name hash.
        std::vector<int> order{0};
        // order grows while it is walked, which makes this breadth-first. Each node's sorted
        // children are appended together, and firstChild records where they start; for example,
        // the root's children start at position 1.
        for (size_t i = 0; i < order.size(); ++i) {
            Node& node = tree[size_t(order[i])];
            std::sort(node.children.begin(), node.children.end(), [&](int a, int b) {
                return nameHash(tree[size_t(a)].name) < nameHash(tree[size_t(b)].name);
            });
            node.firstChild = int(order.size());
            for (int child : node.children) order.push_back(child);
        }
        QByteArray treeBytes, dataBytes, nameBytes;
        // Every tree entry is 14 bytes: a 4-byte name offset plus either 2+4+4 for a directory or
        // 2+2+2+4 for a file. Entry i therefore lies 14*i bytes into the tree section.
        for (int index : order) {
            const Node& node = tree[size_t(index)];
            put32(treeBytes, uint32_t(nameBytes.size()));
            // Name entry: 16-bit length, 32-bit hash, then the UTF-16 code units.
            put16(nameBytes, uint16_t(node.name.size()));
            put32(nameBytes, nameHash(node.name));
            for (QChar ch : node.name) put16(nameBytes, ch.unicode());
            if (node.directory) {
                put16(treeBytes, 2);
                put32(treeBytes, uint32_t(node.children.size()));
                put32(treeBytes, uint32_t(node.firstChild));
            } else {
                put16(treeBytes, 0);
                put16(treeBytes, 0);  // any country
                put16(treeBytes, 1);  // the C locale
                // The file entry points at its data record, which is a 32-bit length followed by
                // the bytes.
                put32(treeBytes, uint32_t(dataBytes.size()));
                put32(dataBytes, uint32_t(node.data.size()));
                dataBytes.append(node.data);
            }
        }
        // Header: the "qres" magic, 1, and the offsets of the tree, data and name sections, each
        // counted from after the 20-byte header (4 magic bytes and four 32-bit words). The
        // sections follow in that order.
        blob_ = QByteArray("qres");
        const uint32_t header = 20;
        put32(blob_, 1);
        put32(blob_, header);
        put32(blob_, header + uint32_t(treeBytes.size()));
        put32(blob_, header + uint32_t(treeBytes.size() + dataBytes.size()));
        blob_ += treeBytes + dataBytes + nameBytes;
    }

    QMap<QString, QByteArray> files_;
    QByteArray blob_;
    bool registered_ = false;
};

// A layer owner around a plain widget; counts repaint requests.
class WidgetOwner : public RenderDataOwner {
public:
    explicit WidgetOwner(const QString& objectName = QString(), QSize size = QSize(50, 30)) {
        widget.setObjectName(objectName);
        widget.resize(size);
    }
    // The const_cast lets a const getter hand out the widget as mutable.
    QWidget* ownerWidget() const override { return const_cast<QWidget*>(&widget); }
    // Counts requests instead of repainting, so tests can read how many were made.
    void requestRepaint() override { ++repaints; }

    QWidget widget;
    int repaints = 0;
};

} // namespace skintest
