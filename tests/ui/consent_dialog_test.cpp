/*
 * Drives the camera consent dialog with simulated clicks and keys, and checks that its accept
 * button follows the consent box alone while the video opt-in keeps its own state. Both tests wait
 * until the window is exposed before they send input, and read the outcome from result().
 */
#include "ui/dialogs/consent_dialog.hpp"
#include "ui_support.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

TEST(ConsentDialogTest, AcceptFollowsTheConsentBoxOnly) {
    ConsentDialog dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Tavrin · Camera consent");
    EXPECT_FALSE(dialog.accept_button()->isEnabled());
    QTest::mouseClick(dialog.retain(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(dialog.retain()->isChecked());
    EXPECT_FALSE(dialog.accept_button()->isEnabled());  // the video opt-in alone never starts the camera
    QTest::mouseClick(dialog.consent(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(dialog.accept_button()->isEnabled());
    // A second click takes consent back, so the button must be disabled again and not stay enabled
    // after one tick.
    QTest::mouseClick(dialog.consent(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(dialog.accept_button()->isEnabled());
    EXPECT_EQ(reading_order_problems(&dialog), "");

    dialog.consent()->setChecked(true);
    QTest::mouseClick(dialog.accept_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.retain()->isChecked());
}

TEST(ConsentDialogTest, EscapeCancelsWithoutConsent) {
    ConsentDialog dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Consent is ticked first, so the rejection shows that Escape cancels even when accepting was
    // possible.
    dialog.consent()->setChecked(true);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}
