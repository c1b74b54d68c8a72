/*
 * Writes the image's packed RGB buffer to a JPEG file through libjpeg, one scanline at a time. It
 * returns false, after printing to stderr, if the file cannot be opened or a flush or stream error
 * shows up at the end.
 */
#include "RgbImage.h"

#include <cstdio>

#include <jpeglib.h>

namespace lunavire::artwork
{
bool RgbImage::writeJpeg (const std::string& path, int quality, bool progressive) const
{
    FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    // libjpeg's standard error manager; its default handler exits the process on a fatal error
    // instead of returning.
    cinfo.err = jpeg_std_error (&jerr);
    jpeg_create_compress (&cinfo);
    jpeg_stdio_dest (&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION> (w);
    cinfo.image_height = static_cast<JDIMENSION> (h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Must come before the overrides below, because jpeg_set_defaults resets quality, sampling and
    // header fields.
    jpeg_set_defaults (&cinfo);
    jpeg_set_quality (&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    // Unit 0 with 1:1 density records only a square pixel aspect ratio, not a physical resolution.
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    // Luma 2x2 against chroma 1x1 sampling gives 4:2:0 chroma subsampling.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
    {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    if (progressive)
        jpeg_simple_progression (&cinfo);
    jpeg_start_compress (&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // Rows are w*3 bytes with no padding; the cast is needed because libjpeg's row type is
        // non-const.
        auto* row = const_cast<JSAMPROW> (rgb.data() + static_cast<size_t> (cinfo.next_scanline) * static_cast<size_t> (w) * 3);
        jpeg_write_scanlines (&cinfo, &row, 1);
    }
    jpeg_finish_compress (&cinfo);
    jpeg_destroy_compress (&cinfo);
    // Checked before fclose so write errors still buffered in the stream are reported.
    const bool ok = std::fflush (file) == 0 && ! std::ferror (file);
    std::fclose (file);
    if (! ok)
        std::fprintf (stderr, "error writing %s\n", path.c_str());
    return ok;
}
} // namespace lunavire::artwork
