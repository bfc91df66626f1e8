#pragma once

#include "capture/display/PictureSurface.h"

#include <QWidget>

namespace divari {

// A picture control: paints what the live display published into its
// surface; black until then.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);

    PictureSurface &surface() { return surface_; }

signals:
    // A double-click with the left button stores this picture as a still.
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PictureSurface surface_;
};

} // namespace divari
