// The dispatch window between real processes: this test process and kq_dispatch_peer
// processes that answer what reaches their windows.
#include "support/KQDispatchTestSupport.h"

namespace {

using kqtest::Inbox;
using kqtest::PeerProcess;

class DispatchPeerTest : public kqtest::DispatchTest {};

// Sends `body` from `own` to `target` and answers whether SendData took it.
bool Send(KQHWND own, KQHWND target, const std::vector<uint8_t>& body) {
    auto* message = new KQData(own, static_cast<uint32_t>(body.size()), body.data());
    message->targetWnd = target;
    return KQDataDispatchDlg::SendData(own, message, true);
}

TEST_F(DispatchPeerTest, MessagesAreAnsweredAcrossProcesses) {
    // One peer answers inside its window procedure, the other through a station's
    // in-queue as the kernel client does. Both delete each message in their receive path
    // before the window procedure returns.
    auto own = kqtest::OpenInboxWindow("caller");
    PeerProcess echo("echo", kqtest::UniqueTitle("echo"));
    PeerProcess station("station", kqtest::UniqueTitle("station"));
    ASSERT_NE(echo.Window(), nullptr);
    ASSERT_NE(station.Window(), nullptr);

    for (const PeerProcess* peer : {&echo, &station}) {
        const std::vector<std::vector<uint8_t>> bodies = {
            kqtest::Body(5, 1, 0), kqtest::Body(86, 2, 128), kqtest::Body(3, 3, 70000)};
        for (const auto& body : bodies) {
            ASSERT_TRUE(Send(own->HWnd(), peer->Window(), body));
        }
        ASSERT_TRUE(Inbox::Instance().WaitForSize(bodies.size())) << peer->Title();
        auto answers = Inbox::Instance().Take();
        ASSERT_EQ(answers.size(), bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(kqtest::Bytes(*answers[i]), kqtest::PeerAnswerFor(bodies[i]))
                << peer->Title() << " answer " << i;
            EXPECT_EQ(answers[i]->SourceWnd(), peer->Window());
        }
    }
}

TEST_F(DispatchPeerTest, OnlyTaggedCopyDataIsAccepted) {
    auto own = kqtest::OpenInboxWindow("tags");
    PeerProcess echo("echo", kqtest::UniqueTitle("echo"));
    ASSERT_NE(echo.Window(), nullptr);
    const std::vector<uint8_t> body = kqtest::Body(7, 9, 4);
    struct Case {
        const char* what;
        uintptr_t tag;
        uint32_t size;
        bool answered;
    } cases[] = {
        {"no tag", 0, static_cast<uint32_t>(body.size()), false},
        {"another tag", KQDataDispatchDlg::kMessageTag ^ 1, static_cast<uint32_t>(body.size()),
         false},
        {"tag, 0 bytes", KQDataDispatchDlg::kMessageTag, 0, true},
        {"tag, bytes", KQDataDispatchDlg::kMessageTag, static_cast<uint32_t>(body.size()), true},
    };
    for (const Case& c : cases) {
        kqplatform::CopyData copy{reinterpret_cast<uintptr_t>(own->HWnd()), c.size,
                                  c.size != 0 ? body.data() : nullptr};
        kqplatform::SendMessageSync(echo.Window(), kqplatform::kWmCopyData, c.tag,
                                    reinterpret_cast<intptr_t>(&copy));
        // The echo peer answers before its window procedure returns, so the answer (if
        // any) is here when the send returns.
        auto answers = Inbox::Instance().Take();
        ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.what;
        if (c.answered) {
            const std::vector<uint8_t> sent(body.begin(), body.begin() + c.size);
            EXPECT_EQ(kqtest::Bytes(*answers[0]), kqtest::PeerAnswerFor(sent)) << c.what;
        }
    }
}

TEST_F(DispatchPeerTest, CommandOneEndsTheWindowAndItsMessageLoop) {
    // "echo" runs the window on a dialog thread, "owner" on the main thread under an owner
    // window; either way the peer ends only when that loop has ended. The sender gets 0 on
    // every system: the window that answers is gone.
    for (const char* mode : {"echo", "owner"}) {
        PeerProcess peer(mode, kqtest::UniqueTitle(mode));
        ASSERT_NE(peer.Window(), nullptr) << mode;
        EXPECT_EQ(kqplatform::SendMessageSync(peer.Window(), kqplatform::kWmCommand,
                                              kqplatform::kIdOk, 0),
                  0)
            << mode;
        EXPECT_TRUE(kqtest::WaitUntil([&] { return peer.HasEnded(); })) << mode;
        EXPECT_EQ(kqplatform::FindWindowByTitle(peer.Title()), nullptr) << mode;
    }
}

} // namespace
