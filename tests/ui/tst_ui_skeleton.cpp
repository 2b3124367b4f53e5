#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/PageContext.h"
#include "ui/pages/MotionPage.h"

#include <QPushButton>

// The page factories build parentless pages that carry the controls the window looks up.
class UiSkeletonTest : public QObject {
    Q_OBJECT

private slots:
    void motionPageHoldsItsButtons()
    {
        std::unique_ptr<QWidget> page(fenmoor::ui::createMotionPage({}));
        QVERIFY(page->parent() == nullptr);
        QVERIFY(page->findChild<QPushButton*>("curveFollowButton"));
        QVERIFY(page->findChild<QPushButton*>("motionParametersButton"));
    }
};

BRACKWELL_UI_TEST_MAIN(UiSkeletonTest)
#include "tst_ui_skeleton.moc"
