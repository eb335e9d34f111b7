// Parts of the simulator whose rules are easy to get subtly wrong: what the
// bootloader keeps of an XModem image, how the receiver finds frames in
// noise, and that a card kept in a host directory never reaches outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/devsim/CFirmwareImage.h"
#include "sim/devsim/CFrameParser.h"
#include "sim/devsim/CMemoryCard.h"

namespace {

using devsim::Bytes;
using devsim::CFirmwareImage;
using devsim::CFrameParser;
using devsim::CMemoryCard;

// What the XModem sender puts on the wire for `image`: 128-byte blocks, the
// data followed by one CTRL-Z and zeros (an extra block when the length is
// a multiple of 128).
Bytes AsSent(const Bytes& image)
{
    Bytes wire = image;
    wire.push_back(0x1A);
    while (wire.size() % 128)
        wire.push_back(0);
    return wire;
}

Bytes Pattern(size_t n, uint8_t last)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    if (n)
        b[n - 1] = last;
    return b;
}

TEST(FirmwareImage, TrimRecoversExactlyWhatWasSent)
{
    // Data that itself ends in the filler's bytes must survive.
    const struct {
        size_t length;
        uint8_t last;
    } cases[] = {{1, 0x55}, {100, 0x00}, {127, 0x1A}, {128, 0x00}, {129, 0x1A}, {300, 0x00}};
    for (const auto& c : cases) {
        const Bytes image = Pattern(c.length, c.last);
        EXPECT_EQ(image, CFirmwareImage::Trim(AsSent(image))) << c.length << " bytes";
    }
    EXPECT_TRUE(CFirmwareImage::Trim(AsSent(Bytes())).empty());
    // Other senders pad with CTRL-Z alone: only one filler byte is known to
    // be the sender's. A last block of zeros has no marker and stays whole.
    const Bytes foreign(128, 0x1A);
    EXPECT_EQ(Bytes(127, 0x1A), CFirmwareImage::Trim(foreign));
    const Bytes zeros(256, 0);
    EXPECT_EQ(zeros, CFirmwareImage::Trim(zeros));
}

TEST(FirmwareImage, HeaderDecidesEvenWithoutTheEnd)
{
    const Bytes body = Pattern(1000, 0x42);
    const Bytes image = CFirmwareImage::MakeImage(1, 5, 0, 70, body);
    const Bytes wire = AsSent(image);

    CFirmwareImage::TCheck check = CFirmwareImage::Check(wire, false);
    EXPECT_TRUE(check.valid) << "complete body, cut before EOT";
    EXPECT_TRUE(check.hasHeader);
    EXPECT_EQ(1, check.fwMajor);
    EXPECT_EQ(5, check.fwMinor);
    EXPECT_EQ(70, check.cbMinor);

    EXPECT_FALSE(CFirmwareImage::Check(Bytes(wire.begin(), wire.begin() + 512), true).valid) << "short body";
    Bytes corrupt = wire;
    corrupt[100] ^= 1;
    EXPECT_FALSE(CFirmwareImage::Check(corrupt, true).valid);

    // Without a header only a transfer that ended properly counts.
    EXPECT_TRUE(CFirmwareImage::Check(AsSent(body), true).valid);
    EXPECT_FALSE(CFirmwareImage::Check(AsSent(body), false).valid);
    EXPECT_FALSE(CFirmwareImage::Check(AsSent(Bytes()), true).valid) << "an empty image";
}

std::vector<CFrameParser::TEvent> Parse(CFrameParser& parser, const Bytes& bytes)
{
    std::vector<CFrameParser::TEvent> events;
    parser.Feed(bytes.data(), bytes.size(), events);
    return events;
}

TEST(FrameParser, FindsFramesInNoiseAndAcrossWrites)
{
    CFrameParser parser;
    // 12 and 77 are noise; 04 02 is a data-channel byte with a length too
    // short for any frame, so it is noise too; then a real frame in two parts.
    auto events = Parse(parser, {0x12, 0x77, 0x04, 0x02, 0x53, 0x04});
    ASSERT_EQ(4u, events.size());
    for (const auto& e : events)
        EXPECT_EQ(CFrameParser::EKind::EStray, e.kind);
    EXPECT_FALSE(parser.AtBoundary());

    events = Parse(parser, {0x14, 0x43});
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(CFrameParser::EKind::EFrame, events[0].kind);
    EXPECT_EQ(0x53, events[0].frame.channel);
    EXPECT_EQ(Bytes{0x14}, events[0].frame.payload);
    EXPECT_TRUE(events[0].frame.checksumOk);

    // Channel 10 counts its length in 16 bits, low byte first.
    events = Parse(parser, {0x0A, 0x06, 0x00, 0x01, 0x02, 0x0F, 0x53, 0x04, 0x14, 0x00});
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ((Bytes{0x01, 0x02}), events[0].frame.payload);
    EXPECT_TRUE(events[0].frame.checksumOk);
    EXPECT_FALSE(events[1].frame.checksumOk);
    EXPECT_TRUE(parser.AtBoundary());
}

TEST(MemoryCard, StatusNumbersOfTheFileOperations)
{
    CMemoryCard card("");
    size_t taken = 0;
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(CMemoryCard::EInvalidObject, card.Write(data, 3, taken)) << "nothing open";

    const struct {
        const char* path;
        uint8_t mode;
        uint8_t status;
    } steps[] = {
        {"/", CMemoryCard::EModeMakeDir, CMemoryCard::EExist},
        {"", CMemoryCard::EModeMakeDir, CMemoryCard::EExist},
        {"a", CMemoryCard::EModeMakeDir, CMemoryCard::EOk},
        {"a", CMemoryCard::EModeMakeDir, CMemoryCard::EExist},
        {"x/y", CMemoryCard::EModeMakeDir, CMemoryCard::ENoPath},
        {"x/y.bin", CMemoryCard::EModeWrite, CMemoryCard::ENoPath},
        {"a", CMemoryCard::EModeWrite, CMemoryCard::EDenied},
        {"a/../b", CMemoryCard::EModeWrite, CMemoryCard::EInvalidName},
        {"a/b?.bin", CMemoryCard::EModeWrite, CMemoryCard::EInvalidName},
        {"a/none.bin", CMemoryCard::EModeRead, CMemoryCard::ENoFile},
        {"\\a\\b.bin", CMemoryCard::EModeWrite, CMemoryCard::EOk},
    };
    for (const auto& s : steps)
        EXPECT_EQ(s.status, card.Open(s.path, s.mode)) << s.path << " mode " << int(s.mode);

    card.SetCapacityKiB(0);
    EXPECT_EQ(CMemoryCard::EDenied, card.Write(data, 3, taken)) << "a full card refuses";
    card.SetCapacityKiB(1024);
    EXPECT_EQ(CMemoryCard::EOk, card.Write(data, 3, taken));
    EXPECT_EQ(3u, taken);
    EXPECT_EQ(CMemoryCard::EOk, card.Close());
    Bytes back;
    ASSERT_TRUE(card.Get("a/b.bin", back));
    EXPECT_EQ(Bytes(data, data + 3), back);

    card.SetWriteProtected(true);
    EXPECT_EQ(CMemoryCard::EWriteProtected, card.Open("c.bin", CMemoryCard::EModeWrite));
    card.SetPresent(false);
    EXPECT_EQ(CMemoryCard::ENotReady, card.Open("a/b.bin", CMemoryCard::EModeRead));
}

TEST(MemoryCard, DirectoryCardStaysInsideItsDirectory)
{
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("vxcard-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const fs::path root = base / "card";
    {
        CMemoryCard card(root.string());
        EXPECT_EQ(CMemoryCard::EInvalidName, card.Open("../outside.bin", CMemoryCard::EModeWrite));
        EXPECT_EQ(CMemoryCard::EInvalidName, card.Open("/../../outside", CMemoryCard::EModeMakeDir));
        EXPECT_EQ(CMemoryCard::EOk, card.Open("/inside.bin", CMemoryCard::EModeWrite));
        size_t taken = 0;
        const uint8_t byte = 0x5A;
        EXPECT_EQ(CMemoryCard::EOk, card.Write(&byte, 1, taken));
        EXPECT_EQ(CMemoryCard::EOk, card.Close());
    }
    EXPECT_FALSE(fs::exists(base / "outside.bin"));
    EXPECT_FALSE(fs::exists(base / "outside"));
    EXPECT_EQ(1u, fs::file_size(root / "inside.bin"));
    fs::remove_all(base);
}

} // namespace
