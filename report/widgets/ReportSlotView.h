#pragma once

#include <QFrame>
#include <QImage>

namespace divari {

// A framed picture slot of the report page; a click asks for a picture file.
class ReportSlotView : public QFrame {
    Q_OBJECT
public:
    explicit ReportSlotView(QWidget *parent);
    // The picture as drawn, already the size of the slot; null: an empty frame.
    void setPicture(const QImage &picture);
    bool drawn() const { return !picture_.isNull(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage picture_;
};

} // namespace divari
