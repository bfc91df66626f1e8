#pragma once

#include <QImage>
#include <QWidget>

namespace divari {

// The report page: the template drawn 1:1 behind the fields, slots and buttons.
class ReportPageView : public QWidget {
    Q_OBJECT
public:
    explicit ReportPageView(QWidget *parent);
    // `builtIn`: the program's own template, which a printer draws as itself.
    void setTemplate(const QImage &page, bool builtIn);
    const QImage &templateImage() const { return template_; }
    bool builtInTemplate() const { return builtIn_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage template_;
    bool builtIn_ = false;
};

} // namespace divari
