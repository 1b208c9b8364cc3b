// Putting a recipe back into a TIFF before the plug-in opens it: frame 1 becomes a
// full-size copy of frame 0 (the metadata restored by ExifTool), then ExifTool writes
// the recipe tag into IFD1.
#pragma once

#include <string>

namespace ombrant {

// Rewrites file_tiff as two frames, both frame 0, then restores its metadata and ICC
// profile from a scratch backup. The TIFF is untouched until the rewrite is complete.
void duplica_frame0_su_frame1(const std::string& file_tiff, const std::string& exiftool);

// Writes tag_json_string (LF line breaks) as the recipe tag into IFD1 and deletes any
// recipe tag in IFD0, in one ExifTool run.
void scrivi_tag_in_tiff(const std::string& file_tiff, const std::string& tag_json_string,
                        const std::string& exiftool, const std::string& exiftool_config);

} // namespace ombrant
