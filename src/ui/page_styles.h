#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Looks that the pages and the window's message boxes share.
namespace PageStyles {

inline const QString kStageTitle = QStringLiteral("font-size: 12pt; font-weight: bold;");

inline const QString kProgressBar = QStringLiteral(
    "QProgressBar {    border: none;    border-radius: 4px;    background-color: #26272c;    height: 8px;}"
    "QProgressBar::chunk {    border-radius: 4px;"
    "    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #8C8FE2, stop:1 #A675FF);}");

inline const QString kCancelButton = QStringLiteral(
    "QPushButton {    background-color: #1f2126;    color: white;    border-radius: 4px;    font-size: 12pt;"
    "    font-weight: 600;    padding: 5 16px;    text-align: center;}"
    "QPushButton:hover {    background-color: #444444;}"
    "QPushButton:pressed {    background-color: #222222;}");

// A message box on the window's dark background, its buttons like the pages'.
// The selectors name no ancestor: the rules are set on the box and on each
// of its buttons.
inline const QString kMessageBox = QStringLiteral(
    "QMessageBox {    background-color: #181A1F;}"
    "QLabel {    color: #FFFFFF;    font-size: 9pt;    background: transparent;}"
    "QPushButton {    background-color: #1f2126;    color: white;    border: 1px solid #2e3036;"
    "    border-radius: 4px;    font-size: 9pt;    padding: 5px 16px;    min-width: 56px;}"
    "QPushButton:default {    background-color: #007AFF;    border-color: #007AFF;}"
    "QPushButton:hover {    background-color: #444444;}"
    "QPushButton:pressed {    background-color: #222222;}");

// Gives widget its look: the sheet itself, or its high-contrast form when the
// system asks for high contrast (high_contrast.h). Every style sheet of the
// window is set through here.
void apply(QWidget *widget, const QString &sheet);

// Shows a modal message box in the dark look (application-modal without a
// parent) and returns the button that closed it, NoButton when none did.
// Every message box of the installer goes through here, the second-start
// warning of start-up included.
QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons);

} // namespace PageStyles
