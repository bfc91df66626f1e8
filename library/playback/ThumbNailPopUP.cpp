#include "library/playback/ThumbNailPopUP.h"

#include "capture/StoredPictureLimits.h"
#include "capture/display/CvvImage.h"
#include "capture/display/PictureView.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"
#include "storage/recording/AviRepair.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace divari {

namespace {

// Rates outside this range are not believed; such a recording plays at the
// fallback rate.
constexpr double kMaxBelievedFps = 1000.0;
constexpr double kFallbackFps = 25.0;

int32_t Truncate(double value)
{
    if (!std::isfinite(value) || value <= 0.0)
        return 0;
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

QSize Client(QSize outer)
{
    return QSize(std::max(0, outer.width() - kPopupFrameWidth), std::max(0, outer.height() - kPopupFrameHeight));
}

// A maximum tracking size never lies below the minimum one.
void FinishLimits(PopupGeometry &g)
{
    g.maxWindow = g.maxWindow.expandedTo(g.minWindow);
    g.minClient = Client(g.minWindow);
    g.maxClient = Client(g.maxWindow);
}

QMargins FrameOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

int MaxWidth(int mediaWidth)
{
    return mediaWidth < 100 ? 100 : mediaWidth + kPopupFrameWidth;
}

// No still of any camera comes near this; a larger ".jpg" is not read.
constexpr qint64 kMaxStillBytes = 64 * 1024 * 1024;

// A still within the bounds of what the program stores, decoded; empty for
// anything else (reason in `reason`). The header is read before any pixel.
cv::Mat ReadStill(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStillBytes) {
        *reason = QStringLiteral("cannot be read");
        return {};
    }
    const QByteArray data = file.readAll();
    const StillHeader header =
        CheckStillHeader(reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()));
    if (!header.ok) {
        *reason = header.reason;
        return {};
    }
    try {
        const cv::Mat encoded(1, int(data.size()), CV_8UC1, const_cast<char *>(data.constData()));
        return cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const std::exception &) {
        *reason = QStringLiteral("could not be decoded");
        return {};
    }
}

} // namespace

PopupGeometry StillPopupGeometry(int width, int height)
{
    PopupGeometry g;
    const bool halve = width > 1280;
    const int w = halve ? width / 2 : width;
    const int h = halve ? height / 2 : height;
    g.window = QSize(w + kPopupFrameWidth, h + kPopupFrameHeight);
    g.client = Client(g.window);
    g.picture = QRect(0, 0, w, h);
    g.minWindow = QSize(100, 100);
    g.maxWindow = QSize(MaxWidth(width), height + kPopupFrameHeight);
    FinishLimits(g);
    return g;
}

PopupGeometry RecordingPopupGeometry(int width, int height)
{
    PopupGeometry g = RecordingPopupLayout(QSize(width, height + kPopupBarHeight), width, height);
    g.window = QSize(width + kPopupFrameWidth, height + kPopupFrameHeight + kPopupBarHeight);
    g.client = Client(g.window);
    return g;
}

PopupGeometry RecordingPopupLayout(QSize client, int mediaWidth, int mediaHeight)
{
    PopupGeometry g;
    const int cw = client.width();
    const int ch = client.height();
    const int q = (cw / 4) * 3;
    const int barY = ch - kPopupBarHeight;
    g.client = client;
    g.window = QSize(cw + kPopupFrameWidth, ch + kPopupFrameHeight);
    g.picture = QRect(0, 0, cw, std::max(0, barY));
    g.slider = QRect(0, barY, q, kPopupBarHeight);
    g.pause = QRect(q, barY, 80, kPopupBarHeight);
    g.saveJpg = QRect(q + 80, barY, 80, kPopupBarHeight);
    g.minWindow = QSize(mediaWidth, mediaHeight);
    g.maxWindow = QSize(MaxWidth(mediaWidth), mediaHeight + kPopupFrameHeight + kPopupBarHeight);
    FinishLimits(g);
    return g;
}

PopupGeometry FitPopupGeometry(const PopupGeometry &g, const PopupScreen &screen, int mediaWidth,
                               int mediaHeight, bool video)
{
    if (screen.area.isEmpty())
        return g;
    const QSize frame(screen.frame.left() + screen.frame.right(), screen.frame.top() + screen.frame.bottom());
    const QSize room = (screen.area.size() - frame).expandedTo(QSize(1, 1));
    PopupGeometry fitted = g;
    const QSize picture = g.picture.size();
    const int bar = video ? kPopupBarHeight : 0;
    if ((g.client.width() > room.width() || g.client.height() > room.height()) && !picture.isEmpty()) {
        // The side that meets the room's edge first; the other follows in
        // whole pixels, truncated.
        const int64_t w = picture.width();
        const int64_t h = picture.height();
        const int64_t roomW = room.width();
        const int64_t roomH = std::max(1, room.height() - bar);
        const QSize scaled = roomW * h <= roomH * w
                                 ? QSize(int(roomW), int(std::max<int64_t>(1, h * roomW / w)))
                                 : QSize(int(std::max<int64_t>(1, w * roomH / h)), int(roomH));
        const QSize client(scaled.width(), scaled.height() + bar);
        if (video)
            fitted = RecordingPopupLayout(client, mediaWidth, mediaHeight);
        else
            fitted.picture = QRect(QPoint(0, 0), scaled);
        fitted.client = client;
        fitted.window = client + QSize(kPopupFrameWidth, kPopupFrameHeight);
        // The window may stay at the size it opens with.
        fitted.minClient = fitted.minClient.boundedTo(client);
        fitted.minWindow = fitted.minClient + QSize(kPopupFrameWidth, kPopupFrameHeight);
    }
    return fitted;
}

int32_t FrameIntervalMs(double fps)
{
    if (!std::isfinite(fps) || fps <= 0.0)
        return 0;
    return Truncate(1.0 / fps * 1000.0);
}

CThumbNailPopUP::CThumbNailPopUP(PlaybackServices services, QWidget *parent)
    : QDialog(parent), services_(std::move(services)), drawer_(std::make_unique<CvvImage>())
{
    // A window of its own (with a minimise box), not a dialog over the main
    // window; nothing of it remains after closing.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    m_Picture = new PictureView(this);
    m_Picture->setGeometry(0, 0, 0, 0);

    m_Slider = new QSlider(Qt::Horizontal, this);
    m_Slider->setTickPosition(QSlider::TicksBothSides);
    m_Slider->setTickInterval(10);
    m_Slider->setSingleStep(1);
    m_Slider->hide();

    pauseButton_ = new QPushButton(QStringLiteral("Pause"), this);
    saveButton_ = new QPushButton(QStringLiteral("Save to Jpg"), this);
    for (QPushButton *button : {pauseButton_, saveButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->hide();
    }

    connect(pauseButton_, &QPushButton::clicked, this, [this] { OnPausePlay(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { OnSaveToJpg(); });
    // Values set by the program are set with signals blocked, so every change
    // seen here came from the user (mouse or keys).
    connect(m_Slider, &QSlider::valueChanged, this, [this](int value) { SeekTo(value); });

    installEventFilter(this);
    for (QWidget *child : {static_cast<QWidget *>(m_Picture), static_cast<QWidget *>(m_Slider),
                           static_cast<QWidget *>(pauseButton_), static_cast<QWidget *>(saveButton_)})
        child->installEventFilter(this);
}

CThumbNailPopUP::~CThumbNailPopUP()
{
    // Destroyed without being closed (its parent goes away): stop the player
    // before the reader and the controls go, but leave the parent alone.
    CloseSequence(false);
}

std::recursive_mutex &CThumbNailPopUP::PlayerMutex() const
{
    return services_.playerMutex ? *services_.playerMutex : ownPlayerMutex_;
}

std::chrono::steady_clock::time_point CThumbNailPopUP::Now() const
{
    return services_.clock ? services_.clock() : std::chrono::steady_clock::now();
}

QWidget *CThumbNailPopUP::control(int id) const
{
    switch (id) {
    case kIdPopupPicture:
        return m_Picture;
    case kIdPopupSlider:
        return m_Slider;
    case kIdPopupPause:
        return pauseButton_;
    case kIdPopupSaveJpg:
        return saveButton_;
    default:
        return nullptr;
    }
}

bool CThumbNailPopUP::atEnd() const
{
    std::lock_guard lock(stateMutex_);
    return ended_;
}

cv::Mat CThumbNailPopUP::shownFrame() const
{
    std::lock_guard lock(PlayerMutex());
    return shown_;
}

int CThumbNailPopUP::shownFrameIndex() const
{
    return shownIndex_.load();
}

void CThumbNailPopUP::ApplyLimits(const PopupGeometry &g)
{
    setMinimumSize(g.minClient);
    setMaximumSize(g.maxClient);
}

void CThumbNailPopUP::PlaceRecordingControls(const PopupGeometry &g)
{
    m_Picture->setGeometry(g.picture);
    m_Slider->setGeometry(g.slider);
    pauseButton_->setGeometry(g.pause);
    saveButton_->setGeometry(g.saveJpg);
}

PopupScreen CThumbNailPopUP::Screen() const
{
    if (services_.screen)
        return services_.screen();
    const QWidget *owner = parentWidget() ? parentWidget()->window() : this;
    PopupScreen screen;
    if (const QScreen *display = owner->screen())
        screen.area = display->availableGeometry();
    // Until the window manager has framed this window, the main window's
    // frame tells its size.
    screen.frame = FrameOf(this);
    if (screen.frame.isNull() && owner != this)
        screen.frame = FrameOf(owner);
    return screen;
}

PopupGeometry CThumbNailPopUP::OpenAt(const PopupGeometry &specified)
{
    const PopupScreen screen = Screen();
    const PopupGeometry g = FitPopupGeometry(specified, screen, m_nMediaWidth, m_nMediaHeight, m_bVideo != 0);
    ApplyLimits(g);
    resize(g.client);
    KeepOnScreen(screen);
    return g;
}

void CThumbNailPopUP::KeepOnScreen(const PopupScreen &screen)
{
    if (screen.area.isEmpty())
        return;
    // Worked out on the client area: until the window manager has framed the
    // window, Qt does not know the frame and takes a position for the
    // client's.
    const QPoint frameCorner(screen.frame.left(), screen.frame.top());
    const QPoint corner = geometry().topLeft() - frameCorner;
    const QSize outer = size().grownBy(screen.frame);
    const QRect &area = screen.area;
    const QPoint at(std::clamp(corner.x(), area.left(),
                               std::max(area.left(), area.left() + area.width() - outer.width())),
                    std::clamp(corner.y(), area.top(),
                               std::max(area.top(), area.top() + area.height() - outer.height())));
    if (at == corner)
        return;
    const QMargins known = FrameOf(this);
    move(at + frameCorner - QPoint(known.left(), known.top()));
}

void CThumbNailPopUP::OpenMedia(const QString &path)
{
    // One file per window.
    if (closed_ || m_bVideo || !m_Image.empty())
        return;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        close();
        return;
    }
    const QString tail = path.right(3);
    const std::string file = path.toStdString();

    if (tail == QLatin1String("jpg")) {
        m_bVideo = 0;
        QString reason;
        m_Image = ReadStill(path, &reason);
        if (m_Image.empty()) {
            // Unreadable: the window closes without a message.
            qInfo("%s not shown: %s", qUtf8Printable(path), qUtf8Printable(reason));
            close();
            return;
        }
        m_nMediaWidth = m_Image.cols;
        m_nMediaHeight = m_Image.rows;
        const PopupGeometry g = OpenAt(StillPopupGeometry(m_nMediaWidth, m_nMediaHeight));
        m_Picture->setGeometry(g.picture);
        DrawStill();
        return;
    }

    if (tail == QLatin1String("avi")) {
        m_bVideo = 1;
        if (services_.setPlayerOpen)
            services_.setPlayerOpen(1);
        {
            std::lock_guard lock(readerMutex_);
            // A reader that cannot open reports zero for everything: the
            // window shrinks and the player finds no frames.
            if (!m_pCapture.open(file))
                qInfo("%s not played: %s", qUtf8Printable(path), qUtf8Printable(m_pCapture.reason()));
            // A recording cut off before its index declares no frames, and
            // the reader cannot seek in it: the player counts the frames and
            // seeks by reading from the start.
            file_ = file;
            unindexed_ = m_pCapture.isOpened() && CheckAviIndex(file) == AviIndexState::Missing;
            m_dFps = m_pCapture.property(cv::CAP_PROP_FPS);
            m_nFrameCount = Truncate(m_pCapture.property(cv::CAP_PROP_FRAME_COUNT));
            m_nMediaWidth = Truncate(m_pCapture.property(cv::CAP_PROP_FRAME_WIDTH));
            m_nMediaHeight = Truncate(m_pCapture.property(cv::CAP_PROP_FRAME_HEIGHT));
        }
        m_nFrameInterval = FrameIntervalMs(m_dFps);

        const PopupGeometry g = OpenAt(RecordingPopupGeometry(m_nMediaWidth, m_nMediaHeight));
        PlaceRecordingControls(g);
        {
            const QSignalBlocker blocker(m_Slider);
            m_Slider->setRange(0, m_nFrameCount);
            m_Slider->setValue(0);
        }
        m_Slider->show();
        pauseButton_->show();
        saveButton_->show();

        m_nPos = 0;
        m_bPause = 0;
        m_bRun = 1;
        m_pPlayerThread = std::thread([this] {
            try {
                PlayerThread();
            } catch (...) {
                // Whatever a decoding library throws ends this playback, not
                // the program: the window stays until it is closed.
                std::lock_guard lock(stateMutex_);
                ended_ = true;
            }
        });
        return;
    }

    close();
}

void CThumbNailPopUP::reject()
{
    close();
}

void CThumbNailPopUP::closeEvent(QCloseEvent *event)
{
    CloseSequence(true);
    event->accept();
}

void CThumbNailPopUP::CloseSequence(bool tellOwner)
{
    if (closed_)
        return;
    closed_ = true;
    if (tellOwner && m_bVideo && services_.setPlayerOpen)
        services_.setPlayerOpen(0);
    {
        std::lock_guard lock(stateMutex_);
        m_bRun = 0;
    }
    wake_.notify_all();
    if (m_pPlayerThread.joinable())
        m_pPlayerThread.join();
    {
        // The player releases the reader itself; this covers a window whose
        // player never started.
        std::lock_guard lock(readerMutex_);
        m_pCapture.release();
        m_pFrame.release();
    }
    m_Image.release();
}

void CThumbNailPopUP::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (m_bVideo) {
        PlaceRecordingControls(RecordingPopupLayout(size(), m_nMediaWidth, m_nMediaHeight));
        RedrawFrame();
    } else {
        m_Picture->setGeometry(QRect(QPoint(0, 0), size()));
        DrawStill();
    }
}

bool CThumbNailPopUP::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QDialog::eventFilter(watched, event);

    const int key = static_cast<QKeyEvent *>(event)->key();
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Neither closes the window nor presses a button.
        return true;
    case Qt::Key_Left:
        // One step per press (auto-repeat steps on); the focused seek bar
        // does not move a second time.
        if (type == QEvent::KeyPress && m_bVideo)
            StepBack();
        return type != QEvent::ShortcutOverride;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

// --- Drawing ------------------------------------------------------------------

// Draws `image` stretched over the picture and publishes it; the picture
// control paints it on the GUI thread. Caller holds g_PlayerMutex.
void CThumbNailPopUP::DrawLocked(const cv::Mat &image)
{
    PictureSurface &surface = m_Picture->surface();
    const QSize size = surface.size();
    if (image.empty() || size.isEmpty())
        return;
    drawer_->CopyOf(image);
    drawer_->DrawToHDC(surface.backBuffer(), QRect(QPoint(0, 0), size));
    surface.publish();
}

void CThumbNailPopUP::DrawStill()
{
    std::lock_guard lock(PlayerMutex());
    const QSize size = m_Picture->size();
    m_Picture->surface().setSize(size);
    if (m_Image.empty() || size.isEmpty())
        return;
    cv::Mat scaled;
    cv::resize(m_Image, scaled, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_NEAREST);
    shown_ = m_Image;
    DrawLocked(scaled);
}

void CThumbNailPopUP::DrawFrame(const cv::Mat &frame, int index)
{
    std::lock_guard lock(PlayerMutex());
    shown_ = frame;
    shownIndex_ = index;
    DrawLocked(frame);
}

void CThumbNailPopUP::RedrawFrame()
{
    std::lock_guard lock(PlayerMutex());
    m_Picture->surface().setSize(m_Picture->size());
    DrawLocked(shown_);
}

// --- Player ---------------------------------------------------------------------

void CThumbNailPopUP::PlayerThread()
{
    using Clock = std::chrono::steady_clock;
    const double fps = (m_dFps > 0.0 && m_dFps <= kMaxBelievedFps) ? m_dFps : kFallbackFps;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));

    // Frame k is due at a fixed step from the first one, so rounding never
    // adds up; a player that falls behind by more than a frame starts the
    // steps again from now instead of hurrying.
    bool scheduled = false;
    Clock::time_point due{};

    if (unindexed_) {
        const int64_t counted = CountAviFrames(file_);
        if (counted > 0) {
            const int32_t frames = int32_t(std::min<int64_t>(counted, std::numeric_limits<int32_t>::max()));
            PostQueued(this, [this, frames] {
                m_nFrameCount = frames;
                const QSignalBlocker blocker(m_Slider);
                m_Slider->setRange(0, frames);
                m_Slider->setValue(m_nPos.load());
            });
        }
    }

    std::unique_lock lock(stateMutex_);
    while (m_bRun.load()) {
        if (seekTarget_ >= 0) {
            const int target = seekTarget_;
            seekTarget_ = -1;
            ended_ = false;
            scheduled = false;
            const bool show = m_bPause.load() != 0;
            lock.unlock();
            SeekInPlayer(target, show);
            lock.lock();
            continue;
        }
        if (m_bPause.load() || ended_) {
            scheduled = false;
            wake_.wait(lock);
            continue;
        }
        if (scheduled) {
            const Clock::time_point now = Now();
            if (now < due) {
                wake_.wait_for(lock, due - now);
                continue;
            }
        }
        lock.unlock();
        const ReadResult read = ReadNext();
        const Clock::time_point now = Now();
        lock.lock();
        if (read == ReadResult::Paused)
            continue;
        if (read == ReadResult::None) {
            // The end of the file, or a frame that could not be read: the
            // last frame shown stays on screen.
            ended_ = true;
            continue;
        }
        if (!scheduled || now - due > period)
            due = now;
        due += period;
        scheduled = true;
    }
    lock.unlock();

    std::lock_guard reader(readerMutex_);
    m_pCapture.release();
}

CThumbNailPopUP::ReadResult CThumbNailPopUP::ReadNext()
{
    cv::Mat frame;
    int next = 0;
    {
        std::lock_guard lock(readerMutex_);
        // Paused meanwhile ("Save to Jpg" pauses, then takes this lock): the
        // frame it saves stays the one on screen.
        if (m_bPause.load())
            return ReadResult::Paused;
        if (!m_pCapture.read(frame)) {
            m_pFrame.release();
            return ReadResult::None;
        }
        m_pFrame = frame;
        next = Truncate(m_pCapture.property(cv::CAP_PROP_POS_FRAMES));
    }
    // A reader that does not tell its position counts on from the last one.
    if (next <= 0)
        next = m_nPos.load() + 1;
    m_nPos = next;
    SetSliderFromThread(next);
    DrawFrame(frame, next - 1);
    return ReadResult::Frame;
}

void CThumbNailPopUP::SeekInPlayer(int position, bool show)
{
    cv::Mat frame;
    {
        std::lock_guard lock(readerMutex_);
        if (m_pCapture.isOpened()) {
            SetReaderPosition(position);
            // Paused: show the frame there and stay in front of it, so that
            // playing on starts with it (without an index the frame on screen
            // is where playing on starts).
            if (show && m_pCapture.read(frame) && !unindexed_)
                SetReaderPosition(position);
        }
        if (show)
            m_pFrame = frame;
    }
    m_nPos = position;
    if (!frame.empty())
        DrawFrame(frame, position);
}

void CThumbNailPopUP::SetReaderPosition(int position)
{
    if (!unindexed_) {
        m_pCapture.seek(position);
        return;
    }
    // From the start: the first frame is a key frame, and the reader counts
    // the frames it passes.
    if (!m_pCapture.open(file_))
        return;
    for (int i = 0; i < position; ++i)
        if (!m_pCapture.grab())
            break;
}

void CThumbNailPopUP::SetSliderFromThread(int position)
{
    PostQueued(this, [this, position] {
        // A position that arrives after the user took the seek bar is stale.
        if (m_bPause.load() || m_Slider->isSliderDown())
            return;
        const QSignalBlocker blocker(m_Slider);
        m_Slider->setValue(position);
    });
}

void CThumbNailPopUP::WakePlayer()
{
    wake_.notify_all();
}

// --- Controls -------------------------------------------------------------------

void CThumbNailPopUP::OnPausePlay()
{
    bool nowPaused = false;
    {
        std::lock_guard lock(stateMutex_);
        nowPaused = m_bPause.load() == 0;
        m_bPause = nowPaused ? 1 : 0;
    }
    WakePlayer();
    pauseButton_->setText(nowPaused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void CThumbNailPopUP::SeekTo(int position)
{
    if (!m_bVideo)
        return;
    if (!m_bPause.load())
        OnPausePlay();
    {
        std::lock_guard lock(stateMutex_);
        seekTarget_ = std::max(0, position);
        ended_ = false;
    }
    m_nPos = std::max(0, position);
    WakePlayer();
}

void CThumbNailPopUP::StepBack()
{
    if (!m_bVideo)
        return;
    int target = 0;
    {
        std::lock_guard lock(stateMutex_);
        // Steps pile up on a step the player has not made yet.
        const int from = seekTarget_ >= 0 ? seekTarget_ : shownIndex_.load();
        target = std::max(0, from - 1);
        seekTarget_ = target;
        ended_ = false;
    }
    m_nPos = target;
    {
        const QSignalBlocker blocker(m_Slider);
        m_Slider->setValue(target);
    }
    WakePlayer();
}

void CThumbNailPopUP::OnSaveToJpg()
{
    if (!m_bVideo)
        return;
    if (!m_bPause.load())
        OnPausePlay();

    cv::Mat frame;
    {
        std::lock_guard lock(readerMutex_);
        frame = m_pFrame;
    }
    MessageService *messages = services_.messages;
    if (frame.empty()) {
        // Nothing read yet, or the reader is past the end.
        if (messages)
            messages->showMessage(QStringLiteral("Failed to save."));
        return;
    }
    const SaveOutcome outcome = services_.saver ? services_.saver(frame) : SaveOutcome{};
    if (!messages)
        return;
    if (outcome.ok && QFileInfo::exists(outcome.path))
        messages->showMessage(QStringLiteral("Saved as \"%1\" file.").arg(QFileInfo(outcome.path).fileName()),
                              MessageIcon::Information);
    else
        messages->showMessage(QStringLiteral("Failed to save."), MessageIcon::Error);
}

} // namespace divari
