#pragma once

#include <QImage>
#include <QWidget>

namespace divari {

// The report page: the template drawn 1:1 behind the fields, slots and buttons.
class ReportPageView : public QWidget {
    Q_OBJECT
public:
    explicit ReportPageView(QWidget *parent);
    void setTemplate(const QImage &page);
    const QImage &templateImage() const { return template_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage template_;
};

} // namespace divari
