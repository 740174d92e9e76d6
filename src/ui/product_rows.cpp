#include "main_window.h"
#include "product_widget.h"

// The rows are members named in the window's contract, one per product of
// the product table; everything else about a product comes from the table.
ProductWidget *&MainWindow::productRow(Products::Id product)
{
    switch (product) {
    case Products::Id::Launcher:
        return launcherProduct;
    case Products::Id::Render:
        return renderProduct;
    case Products::Id::Lite:
        return liteProduct;
    }
    Q_UNREACHABLE();
}

ProductWidget *MainWindow::productRow(Products::Id product) const
{
    return const_cast<MainWindow *>(this)->productRow(product);
}

bool MainWindow::anyProductSelected() const
{
    for (const Products::Product &product : Products::all()) {
        if (productRow(product.id)->isSelected())
            return true;
    }
    return false;
}
