#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Takes every message box with this title that comes up while it lives: its text is kept
// and the box is answered with OK, so that a test can let a box come or not and look
// afterwards. Boxes it takes are not unexpected.
class BoxCollector : public QObject
{
public:
    explicit BoxCollector(const QString &title);
    ~BoxCollector() override;

    // The texts of the boxes taken, in order.
    QStringList texts() const { return texts_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString title_;
    QStringList texts_;
};
