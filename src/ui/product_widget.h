#pragma once

#include <QFrame>
#include <QString>

class QCheckBox;
class QLabel;

// One selectable product row: check box, icon, name, version and installer
// size. The window reads the selection and fills in version and size when
// the installer information arrives.
class ProductWidget final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductWidget)

public:
    ProductWidget(const QString &productName, const QString &displayName, const QString &version,
                  const QString &size, const QString &iconPath, bool mandatory, bool checked,
                  QWidget *parent = nullptr);

    void setVersion(const QString &version);
    bool isSelected() const;
    // Draws the icon again for the display the row is on now.
    void refreshImages();
    // Names the check box for screen readers by the product, and describes
    // it by version and size; again after either has changed.
    void describe();

    // Written by the window: the version answer fills versionKnown and
    // sizeLabel, the completion page hides checkBox.
    QCheckBox *checkBox = nullptr;
    QLabel *iconLabel = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QLabel *sizeLabel = nullptr;
    // Untranslated, as the usage events report it.
    QString productName;
    QString displayName;
    // The user cannot change the selection of a mandatory product.
    bool mandatory = false;
    bool versionKnown = false;

signals:
    void selectionChanged(bool selected);

private:
    void onCheckBoxToggled(bool checked);

    QString m_iconPath;
};
