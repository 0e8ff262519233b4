// Qt's own dialogs in Chinese: the translations the program installs at start.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>

#include "app/entry.h"

namespace yh::app {
namespace {

// A button's text without its mnemonic ("取消(&C)" reads "取消").
QString plain(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    return text.remove(QLatin1Char('&'));
}

TEST(QtTranslations, StandardDialogsSpeakChinese) {
    QTranslator* translator = install_qt_translations();
    ASSERT_NE(translator, nullptr) << "qtbase_zh_CN missing: scripts/install-deps installs qt6-translations-l10n";
    {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                             QDialogButtonBox::No);
        EXPECT_EQ(plain(box.button(QDialogButtonBox::Ok)->text()), QStringLiteral("确定"));
        EXPECT_EQ(plain(box.button(QDialogButtonBox::Cancel)->text()), QStringLiteral("取消"));
        EXPECT_EQ(plain(box.button(QDialogButtonBox::Yes)->text()), QStringLiteral("是"));
        EXPECT_EQ(plain(box.button(QDialogButtonBox::No)->text()), QStringLiteral("否"));

        // A message box with details: no English button at all.
        QMessageBox message(QMessageBox::Warning, QStringLiteral("更新失败"), QStringLiteral("详情见下"),
                            QMessageBox::Ok);
        message.setDetailedText(QStringLiteral("日志"));
        message.show();
        for (QAbstractButton* button : message.findChildren<QAbstractButton*>()) {
            EXPECT_FALSE(button->text().contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))))
                << button->text().toStdString();
        }
        message.hide();
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(plain(english.button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Cancel"));
}

}  // namespace
}  // namespace yh::app
