#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// The window's colours, each named once by what it is for. The pages' style
// sheets name roles, never colours: "color: @text-muted" or "border: 1px
// solid @error-line". Two tables give the roles their colours: the dark look,
// and high contrast, where every role takes a role of the system's palette so
// that the system's own high-contrast colours draw the window.
namespace Theme {

enum class Role
{
    Page,               // the window's ground
    Text,               // text on the ground
    PageText,           // the text the pages inherit from the central widget
    TitleText,          // the window's title
    TextSecondary,      // headings of a section, status lines
    TextMuted,          // details: versions, sizes, the agreement
    TextFaint,          // the download speed
    ErrorText,          // a path the window cannot use
    PathMessageText,    // the line under the install path that says what is wrong with it
    WarningText,        // a path the window may be unable to use
    Line,               // separators between rows
    Field,              // the ground of a text field
    FieldText,          // what a field holds
    FieldTextMuted,     // what a field holds before it was checked
    WorkspaceFieldText, // the workspace field holding a usable folder
    ErrorLine,          // the frame of a field holding an unusable path
    Button,             // a plain button's ground
    ButtonText,         // a plain button's text
    ToggleText,         // the text of the button that shows the choice of install location
    ButtonTextDisabled, // the text of a plain button that cannot be pressed now
    ButtonHover,        // a plain button under the mouse
    ButtonPressed,      // a plain button being pressed
    ButtonFrame,        // the frame of a message box's button
    BrowseButton,       // the button that joins a path field
    Accent,             // the page's main button
    AccentHover,        // the main button under the mouse
    AccentPressed,      // the main button being pressed
    AccentDisabled,     // the main button's ground while it cannot be pressed
    AccentTextDisabled, // the main button's text while it cannot be pressed
    DefaultButton,      // the button of a message box that Enter presses
    DefaultButtonFrame, // its frame
    TitleButtonHover,   // the minimise button under the mouse
    CloseHover,         // the close button under the mouse
    Track,              // the empty part of a progress bar
    Progress,           // the filled part of a progress bar
    FocusRing,          // the ring around the control the keyboard is on
    Count
};

// The name a style sheet writes the role by, without its "@".
QString name(Role role);

// The role's value in a style sheet of the dark look: a colour, or for
// Progress a gradient.
QString darkValue(Role role);

// High contrast: the palette role that stands in for the role, and the
// palette role of the outline that replaces a fill of the role (a filled
// shape in a system colour would hide its text), QPalette::NoRole where
// the role fills nothing that needs one.
QPalette::ColorRole systemRole(Role role);
QPalette::ColorRole systemOutline(Role role);

// The role's colour as the window draws it now: the dark look's, or the
// palette's in high contrast. Invalid for a gradient in the dark look.
QColor colour(Role role, const QPalette &palette);
// The same for a given look.
QColor colour(Role role, const QPalette &palette, bool highContrast);

// A style sheet of the window with its roles put in, in the dark look or in
// high contrast. High contrast leaves the ground of the window and the text
// colours to the palette (the style knows the colours of a disabled control
// too), drops the images the style draws its own marks for, and outlines a
// filled control inside the same box, a pixel less of padding (or of width)
// on each side making room for the line. Pure: the same sheet always gives
// the same result. An unknown role is reported and stays as written.
QString styleSheet(const QString &sheet, bool highContrast);

// The sheet as the window draws it now (HighContrast::isOn()).
QString forDisplay(const QString &sheet);

} // namespace Theme
