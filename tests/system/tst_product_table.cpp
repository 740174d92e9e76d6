/*
 * Checks the product table against itself and against sample texts. lookups() puts the same text
 * to find(), which wants a whole identifier, and to findIn(), which searches inside the text. The
 * other tests walk Products::all() and Products::pageOrder() instead of naming products, so a row
 * added to the table is covered without a change here.
 */
#include "product_table.h"

#include <QSet>
#include <QtTest>

// The lookups every caller goes through, and what a new row must not break:
// the rows are told apart by name, key and text, whatever the letter case.
class TestProductTable : public QObject
{
    Q_OBJECT

private slots:
    void lookups_data()
    {
        QTest::addColumn<QString>("text");
        // Identifier of the row found; empty: none.
        QTest::addColumn<QString>("byName");
        QTest::addColumn<QString>("withinText");
        QTest::newRow("exact") << "ZorvRender" << "ZorvRender" << "ZorvRender";
        QTest::newRow("any case") << "zorvLAUNCHER" << "ZorvLauncher" << "ZorvLauncher";
        // The two lookups part here: find() gives null because the text is more than an
        // identifier, while findIn() gives the ZorvLite row.
        QTest::newRow("within a file name") << "ZorvLite-1.1.exe" << "" << "ZorvLite";
        QTest::newRow("plug-in") << "ZorvDCCPlugin-1" << "" << "";
        QTest::newRow("display name") << "Zorv Render" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }

    void lookups()
    {
        QFETCH(QString, text);
        QFETCH(QString, byName);
        QFETCH(QString, withinText);
        const Products::Product *named = Products::find(text);
        // A null result becomes an empty string, so one column can state both which row is found
        // and that none is.
        QCOMPARE(named ? named->identifier : QString(), byName);
        const Products::Product *within = Products::findIn(text);
        QCOMPARE(within ? within->identifier : QString(), withinText);
    }

    void rowsAreToldApart()
    {
        QSet<QString> identifiers;
        QSet<QString> keys;
        QSet<QString> names;
        for (const Products::Product &product : Products::all()) {
            // Addresses are compared, so get() has to return the table's own row and not an equal
            // copy.
            QCOMPARE(&Products::get(product.id), &product);
            identifiers << product.identifier.toLower();
            // Both keys go into one set and must therefore differ within a row as well as between
            // rows. That is why 2 * rows entries are expected below; keys that differ in letter
            // case alone would collapse and lower the count.
            keys << product.pathKey.toLower() << product.digestKey.toLower();
            names << product.name();
            // A text naming one product must not be taken for another.
            for (const Products::Product &other : Products::all()) {
                // The row itself is skipped by address, since an identifier contains itself.
                if (&other != &product)
                    QVERIFY2(!product.identifier.contains(other.identifier, Qt::CaseInsensitive),
                             qPrintable(product.identifier + " contains " + other.identifier));
            }
            QVERIFY(!product.identifier.startsWith(Products::pluginPrefix(), Qt::CaseInsensitive));
        }
        const int rows = Products::all().size();
        QCOMPARE(identifiers.size(), rows);
        QCOMPARE(keys.size(), 2 * rows);
        QCOMPARE(names.size(), rows);
    }

    void pageOrderListsTheMandatoryLast()
    {
        const QVector<const Products::Product *> page = Products::pageOrder();
        QCOMPARE(page.size(), Products::all().size());
        QSet<const Products::Product *> seen;
        bool mandatorySeen = false;
        for (const Products::Product *product : page) {
            seen << product;
            // Fails as soon as an optional row follows a mandatory one. In the order optional,
            // mandatory, optional the third row meets mandatorySeen already true.
            QVERIFY2(product->mandatory || !mandatorySeen, qPrintable(product->identifier));
            mandatorySeen = mandatorySeen || product->mandatory;
        }
        // A product listed twice would collapse in the set, which the size check above cannot
        // notice.
        QCOMPARE(seen.size(), page.size());
    }
};

QTEST_GUILESS_MAIN(TestProductTable)
#include "tst_product_table.moc"
