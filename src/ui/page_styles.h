#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Looks that the pages and the window's message boxes share. Sheets name the
// colours by their roles in the theme (theme.h), "@button" and the like.
namespace PageStyles {

inline const QString kStageTitle = QStringLiteral("font-size: 12pt; font-weight: bold;");

inline const QString kProgressBar = QStringLiteral(
    "QProgressBar {    border: none;    border-radius: 4px;    background-color: @track;    height: 8px;}"
    "QProgressBar::chunk {    border-radius: 4px;"
    "    background: @progress;}");

inline const QString kCancelButton = QStringLiteral(
    "QPushButton {    background-color: @button;    color: @button-text;    border-radius: 4px;    font-size: 12pt;"
    "    font-weight: 600;    padding: 5 16px;    text-align: center;}"
    "QPushButton:hover {    background-color: @button-hover;}"
    "QPushButton:pressed {    background-color: @button-pressed;}");

// A message box on the window's dark background, its buttons like the pages'.
// The selectors name no ancestor: the rules are set on the box and on each
// of its buttons.
inline const QString kMessageBox = QStringLiteral(
    "QMessageBox {    background-color: @page;}"
    "QLabel {    color: @text;    font-size: 9pt;    background: transparent;}"
    "QPushButton {    background-color: @button;    color: @button-text;    border: 1px solid @button-frame;"
    "    border-radius: 4px;    font-size: 9pt;    padding: 5px 16px;    min-width: 56px;}"
    "QPushButton:default {    background-color: @default-button;    border-color: @default-button-frame;}"
    "QPushButton:hover {    background-color: @button-hover;}"
    "QPushButton:pressed {    background-color: @button-pressed;}");

// Gives widget its look: the sheet with the theme's colours put in, those of
// the dark look or, when the system asks for high contrast, the system
// palette's (theme.h). Every style sheet of the window is set through here.
void apply(QWidget *widget, const QString &sheet);

// Shows a modal message box in the dark look (application-modal without a
// parent) and returns the button that closed it, NoButton when none did.
// Every message box of the installer goes through here, the second-start
// warning of start-up included.
QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons);

} // namespace PageStyles
