// Renders assets/tavrin.svg into a multi-size Windows icon: 16, 32 and 48 px as 32-bit BMP
// entries (what every icon reader understands) and 256 px as a PNG entry, as Windows expects.
// Usage: make_icon <input.svg> <output.ico>
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <array>
#include <cstdio>
#include <vector>

namespace {

void put16(QByteArray& bytes, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&le), 2);
}
void put32(QByteArray& bytes, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&le), 4);
}

QImage render(QSvgRenderer& svg, int size) {
    // Straight, not premultiplied, alpha is what `bmp_entry` copies out as raw pixels. A new
    // `QImage` is uninitialised, hence the transparent fill before painting.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return image;
}

// BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask (all zero: alpha decides).
QByteArray bmp_entry(const QImage& image) {
    const int size = image.width();
    QByteArray bytes;
    // The header's own length: three 4-byte fields, two 2-byte fields and six more 4-byte fields
    // make 40.
    put32(bytes, 40);
    put32(bytes, static_cast<quint32>(size));
    put32(bytes, static_cast<quint32>(size * 2));  // colour rows plus mask rows
    put16(bytes, 1);
    put16(bytes, 32);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    // Starts at the last scan line because a positive BMP height means the bottom row is stored
    // first.
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) put32(bytes, row[x]);  // ARGB32 in memory is BGRA on little-endian
    }
    // One bit per pixel, with rows padded to 4 bytes: 16 px takes 4 bytes a row, 48 px takes 8.
    // The 16 px entry is thus 40 + 1024 + 64 = 1128 bytes.
    const int mask_row_bytes = ((size + 31) / 32) * 4;
    bytes.append(QByteArray(mask_row_bytes * size, '\0'));
    return bytes;
}

// The PNG stream carries its own size and alpha, so this entry needs neither the BMP header nor
// the mask.
QByteArray png_entry(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the count check because Qt removes the options it recognises from `argc` and
    // `argv`.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon <input.svg> <output.ico>\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "make_icon: %s is not a readable SVG file\n", argv[1]);
        return 1;
    }
    constexpr std::array<int, 4> sizes{16, 32, 48, 256};
    std::vector<QByteArray> entries;
    for (const int size : sizes) {
        const QImage image = render(svg, size);
        entries.push_back(size == 256 ? png_entry(image) : bmp_entry(image));
    }
    QByteArray icon;
    put16(icon, 0);
    put16(icon, 1);  // icon resource
    put16(icon, static_cast<quint16>(sizes.size()));
    // Image data starts after the 6-byte header and one 16-byte record per size: 6 + 64 = 70. Each
    // record then moves the offset on by its entry's length, so the second image starts at 70 +
    // 1128 = 1198.
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        icon.append(static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 means 256
        icon.append(static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]));
        icon.append('\0');  // no palette
        icon.append('\0');
        put16(icon, 1);   // planes
        put16(icon, 32);  // bits per pixel
        put32(icon, static_cast<quint32>(entries[i].size()));
        put32(icon, offset);
        offset += static_cast<quint32>(entries[i].size());
    }
    // Must follow the order of the records above, since their offsets were summed in that order.
    for (const auto& entry : entries) icon.append(entry);
    QFile out(QString::fromLocal8Bit(argv[2]));
    // The output is opened only once the whole icon is in memory, so an unreadable SVG leaves an
    // existing file untouched. A short write counts as failure too.
    if (!out.open(QIODevice::WriteOnly) || out.write(icon) != icon.size()) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
