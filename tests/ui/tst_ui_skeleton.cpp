#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/pages/MotionPage.h"

#include <QPushButton>

// The page factories build parentless pages that carry the controls the window looks up.
class UiSkeletonTest : public QObject {
    Q_OBJECT

private slots:
    void motionPageHoldsItsButtons()
    {
        fenmoor::test::PageFixture fixture(fenmoor::ui::createMotionPage);
        QVERIFY(fixture.page->parent() == nullptr);
        QVERIFY(fixture.find<QPushButton>("curveFollowButton"));
        QVERIFY(fixture.find<QPushButton>("motionParametersButton"));
    }
};

BRACKWELL_UI_TEST_MAIN(UiSkeletonTest)
#include "tst_ui_skeleton.moc"
