/*
 * Checks on grabbed pictures that the busy bars of the start page and the installation page draw a
 * short block that moves. FilledColumns reduces one picture to the columns that are filled, and
 * ExpectAShortMovingBlock compares four such pictures taken 170 ms apart.
 */
#include "SplashTestSupport.h"

#include <QProgressBar>
#include <QTest>

#include <set>

namespace Korvel {
namespace Test {
namespace {

class BusyIndicatorTest : public SplashTest {
protected:
    // The columns of the bar's middle row that are drawn in the highlight
    // colour rather than in the colour of the page.
    static std::vector<int> FilledColumns(QWidget* bar)
    {
        const QImage image = bar->grab().toImage();
        const QColor fill = bar->palette().color(QPalette::Highlight);
        const QColor page = bar->palette().color(QPalette::Window);
        // The sum of the channel differences. A blended pixel at the block's edge goes to the
        // nearer colour, and a tie counts as page.
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        std::vector<int> filled;
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, image.height() / 2);
            if (distance(pixel, fill) < distance(pixel, page)) {
                filled.push_back(x);
            }
        }
        return filled;
    }

    // A busy bar never reads as full: a short block that moves.
    static void ExpectAShortMovingBlock(QWidget* bar)
    {
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(bar->isVisible());
        std::set<int> starts;
        for (int look = 0; look < 4; ++look) {
            const std::vector<int> filled = FilledColumns(bar);
            // For a bar 300 wide at most 149 columns may be filled.
            EXPECT_LT(filled.size(), static_cast<std::size_t>(bar->width() / 2)) << "look " << look;
            // An empty picture adds no start, so at least two pictures must show the block, at
            // different columns.
            if (!filled.empty()) {
                starts.insert(filled.front());
            }
            QTest::qWait(170);
        }
        EXPECT_GE(starts.size(), 2u) << "the block does not move";
    }
};

TEST_F(BusyIndicatorTest, WaitingOnTheStartPageShowsAShortMovingBlock)
{
    ExpectAShortMovingBlock(Find<QProgressBar>("loadingIndicator"));
}

TEST_F(BusyIndicatorTest, InstallingShowsAShortMovingBlock)
{
    splash->UpdateInstallerInfo();
    Click(Find<QWidget>("eulaAcceptButton"));
    Click(Find<QWidget>("installButton"));
    splash->SetPage(ISplash::Wait);
    ExpectAShortMovingBlock(Find<QProgressBar>("installationProgressBar"));
}

} // namespace
} // namespace Test
} // namespace Korvel
