#pragma once

#include <QString>

// Looks that the detection, progress, completion and error pages share.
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

} // namespace PageStyles
