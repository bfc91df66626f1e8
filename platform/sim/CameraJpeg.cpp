/*
 * Encodes a picture to JPEG in memory with libjpeg and turns the library's errors into an empty
 * result. EncodeCameraJpeg sets up the encoder and its output buffer, and Compress sets the format
 * and feeds the rows. OnError leaves either by longjmp through the one jump target in Errors,
 * which Compress points at itself.
 */
#include "platform/sim/CameraJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace divari {

namespace {

// pub must stay the first member: OnError casts libjpeg's pointer to it back to the whole struct.
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors *>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// Runs the encoder under its jump target; nothing with a destructor lives
// here, as an error jumps back out.
bool Compress(jpeg_compress_struct &info, const cv::Mat &bgr, const CameraJpegFormat &format, Errors &errors)
{
    if (setjmp(errors.jump) != 0)
        return false;
    info.image_width = static_cast<JDIMENSION>(bgr.cols);
    info.image_height = static_cast<JDIMENSION>(bgr.rows);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    // Needs the input colour space set above, and resets the sampling factors and restart
    // interval, so those are set after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, format.quality, TRUE);
    info.comp_info[0].h_samp_factor = format.lumaAcross;
    info.comp_info[0].v_samp_factor = format.lumaDown;
    info.restart_interval = static_cast<unsigned>(format.restartMcus);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uchar *>(bgr.ptr(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

} // namespace

int CameraJpegFormat::mcusPerRow(int width) const
{
    // With 2 luma samples across, an MCU is 16 pixels wide: 1280 gives 80, and 1282 gives 81, as a
    // part-filled MCU counts.
    const int mcuWidth = 8 * lumaAcross;
    return (width + mcuWidth - 1) / mcuWidth;
}

std::vector<uint8_t> EncodeCameraJpeg(const cv::Mat &bgr, const CameraJpegFormat &format)
{
    // The restart interval is a 16-bit field in the JPEG stream, hence 65535.
    if (bgr.type() != CV_8UC3 || bgr.empty() || format.restartMcus < 0 || format.restartMcus > 65535)
        return {};
    jpeg_compress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnError;
    errors.pub.output_message = [](j_common_ptr) {};
    errors.pub.emit_message = OnMessage;
    unsigned char *data = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &data, &size);
        if (Compress(info, bgr, format, errors))
            out.assign(data, data + size);
    }
    jpeg_destroy_compress(&info);
    std::free(data);
    return out;
}

} // namespace divari
