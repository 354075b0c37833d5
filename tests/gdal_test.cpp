// The output's forms as GDAL's own tools read them: gdalinfo, gdalwarp,
// gdal_translate and ogrinfo (Debian's gdal-bin), run on what the built
// gridsift writes. A test whose tool is missing skips and says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "testing/files.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;
using gridsift::testing_support::read_file;
#ifndef _WIN32
using gridsift::testing_support::quoted;
using gridsift::testing_support::shell;
#endif
using gridsift::testing_support::ScratchDirectory;

#ifdef _WIN32
#define SKIP_WITHOUT(tool) GTEST_SKIP() << "GDAL's tools are run on Linux only"
#else

bool installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define SKIP_WITHOUT(tool)                                                   \
  if (!installed(tool))                                                      \
  GTEST_SKIP() << (tool)                                                     \
               << " is not installed (Debian's gdal-bin, python3), so GDAL " \
                  "cannot read the output here"
#endif

class GdalTools : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = std::make_unique<ScratchDirectory>("gridsift_gdal_" + std::string(info->name()));
    dir_ = scratch_->path();
  }

#ifndef _WIN32
  // gridsift with `args`; its status.
  int gridsift(const std::string& args) {
    return shell(dir_, quoted(GRIDSIFT_BINARY) + " " + args + " 2>gridsift.err");
  }
  // What `command` writes on standard output; fails the test when it fails.
  std::string output_of(const std::string& command) {
    const int status = shell(dir_, command + " >command.out 2>command.err");
    EXPECT_EQ(status, 0) << command << ": " << read_file(dir_ / "command.err");
    return read_file(dir_ / "command.out");
  }
#endif

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  std::unique_ptr<ScratchDirectory> scratch_;
  fs::path dir_;
};

#ifndef _WIN32
// A grid of `width` x `height` points, `spacing` pixels apart, on the plane
// x = x0 + scale * pixel, y = y0 - scale * line: reals of 17 significant
// digits where the plane gives them.
std::string plane_grid(int width, int height, int spacing, double x0, double y0, double scale) {
  std::string text;
  char line[128];
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      std::snprintf(line, sizeof line, "%d %d %.17g %.17g\n", c * spacing, r * spacing,
                    x0 + scale * c * spacing, y0 - scale * r * spacing);
      text += line;
    }
  }
  return text;
}

// "pixel line x y" of the points a gcp file holds, each real with 17
// digits, one a line.
std::string points_of(const std::string& gcp_text) {
  std::istringstream in(gcp_text);
  std::string result;
  int column = 0;
  int row = 0;
  std::string x;
  std::string y;
  char line[128];
  while (in >> column >> row >> x >> y) {
    std::snprintf(line, sizeof line, "%d %d %.17g %.17g\n", column, row,
                  std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr));
    result += line;
  }
  return result;
}

#endif

#ifndef _WIN32
// The GCPs gdalinfo -json lists for `raster`, as points_of writes them, and
// their coordinate system's WKT after a line "srs".
constexpr const char kGcpsOfGdalinfo[] =
    "python3 -c 'import json,sys\n"
    "d = json.load(sys.stdin)[\"gcps\"]\n"
    "for g in d[\"gcpList\"]: print(\"%d %d %.17g %.17g\" % (g[\"pixel\"], g[\"line\"], "
    "g[\"x\"], g[\"y\"]))\n"
    "print(\"srs\")\n"
    "print(d[\"coordinateSystem\"][\"wkt\"])'";
#endif

// GDAL reads the sidecar with a GeoTIFF without GCPs of its own, a PNG and a
// JPEG: every GCP, every digit (the reals read back as the same doubles),
// the Ids and the coordinate system as given.
TEST_F(GdalTools, ReadTheSidecarWithEveryGcpDigitAndTheSrs) {
  SKIP_WITHOUT("gdalinfo");
  SKIP_WITHOUT("python3");
#ifndef _WIN32
  const std::string grid = plane_grid(7, 5, 10, 11.030015012345678, 48.123456789012345, 1e-4 / 3);
  write("grid.gcp", grid);
  ASSERT_EQ(gridsift("--format gcp --precision round-trip grid.gcp 2 kept.gcp"), 0);
  const std::string kept = points_of(read_file(dir_ / "kept.gcp"));
  ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 4 * 3);
  output_of("gdal_create -of GTiff -outsize 70 50 -bands 1 -burn 7 scan.tif");
  output_of("gdal_translate -q -of PNG scan.tif scan.png");
  output_of("gdal_translate -q -of JPEG scan.tif scan.jpg");
  write("utm.wkt", output_of("gdalsrsinfo -o wkt EPSG:32632"));
  const struct {
    const char* raster;
    const char* srs;
    const char* authority;
  } cases[] = {
      {"scan.tif", "EPSG:4326", "ID[\"EPSG\",4326]"},
      {"scan.png", "EPSG:4326", "ID[\"EPSG\",4326]"},
      {"scan.jpg", "@utm.wkt", "ID[\"EPSG\",32632]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raster);
    // Written after the raster, which would delete it; through a pipe.
    ASSERT_EQ(gridsift("--format aux --srs " + std::string(c.srs) + " - 2 " + c.raster +
                       ".aux.xml < grid.gcp"),
              0)
        << read_file(dir_ / "gridsift.err");
    const std::string listed =
        output_of("gdalinfo -json " + std::string(c.raster) + " | " + kGcpsOfGdalinfo);
    EXPECT_EQ(listed.substr(0, kept.size()), kept);
    EXPECT_EQ(listed.compare(kept.size(), 4, "srs\n"), 0) << listed;
    EXPECT_NE(listed.find(c.authority), std::string::npos) << listed;
    // Each GCP's Id is its line in the input.
    EXPECT_NE(output_of("gdalinfo " + std::string(c.raster)).find("Id=17,"), std::string::npos);
  }
#endif
}

// gdalwarp warps a raster by the thinned GCPs of its sidecar and places a
// known pixel where the plane puts it: within half a pixel (5 m), since
// the pixel's centre holds it and its neighbours' centres do not.
TEST_F(GdalTools, WarpWithTheThinnedGcpsPlacesAKnownPixel) {
  SKIP_WITHOUT("gdalwarp");
#ifndef _WIN32
  // A 200 x 100 raster, dark but for pixel (123, 45); GCPs every 10 pixels
  // on x = 500000 + 10 * pixel, y = 5400000 - 10 * line, in UTM 32N.
  std::string pixels(std::size_t{200} * 100, '\0');
  pixels[45 * 200 + 123] = static_cast<char>(255);
  write("scan.pgm", "P5\n200 100\n255\n" + pixels);
  output_of("gdal_translate -q -of GTiff scan.pgm scan.tif");
  write("grid.gcp", plane_grid(21, 11, 10, 500000, 5400000, 10));
  ASSERT_EQ(gridsift("--format aux --srs EPSG:32632 grid.gcp 2 scan.tif.aux.xml"), 0);
  output_of("gdalwarp -q -r near -tr 10 10 -tap scan.tif referenced.tif");
  const auto value_at = [&](double x, double y) {
    char where[64];
    std::snprintf(where, sizeof where, " %.1f %.1f", x, y);
    return output_of("gdallocationinfo -valonly -geoloc referenced.tif" + std::string(where));
  };
  const double x = 500000 + 10 * 123.5;
  const double y = 5400000 - 10 * 45.5;
  EXPECT_EQ(value_at(x, y), "255\n");
  for (const auto& [dx, dy] : {std::pair{10, 0}, {-10, 0}, {0, 10}, {0, -10}}) {
    EXPECT_EQ(value_at(x + dx, y + dy), "0\n") << dx << " " << dy;
  }
  EXPECT_NE(output_of("gdalsrsinfo -o epsg referenced.tif").find("EPSG:32632"), std::string::npos);
#endif
}

// OGR reads the GeoJSON with the coordinate system given and the CSV as
// points with numeric fields (the .csvt), and takes its .prj as -a_srs.
TEST_F(GdalTools, OgrReadsTheGeojsonWithItsSrsAndTheCsvAsNumericPoints) {
  SKIP_WITHOUT("ogrinfo");
#ifndef _WIN32
  write("grid.gcp", plane_grid(5, 5, 10, 500000.125, 5400000.375, 10));
  ASSERT_EQ(gridsift("--format geojson --srs EPSG:32632 grid.gcp 2 points.geojson"), 0);
  const std::string geojson = output_of("ogrinfo -ro -al -so points.geojson");
  EXPECT_NE(geojson.find("Feature Count: 9"), std::string::npos) << geojson;
  EXPECT_NE(geojson.find("ID[\"EPSG\",32632]"), std::string::npos) << geojson;
  EXPECT_NE(geojson.find("Extent: (500000.125000, 5399600.375000) - (500400.125000, "
                         "5400000.375000)"),
            std::string::npos)
      << geojson;

  write("utm.prj", output_of("gdalsrsinfo -o wkt_esri EPSG:32632"));
  ASSERT_EQ(gridsift("--format csv --srs @utm.prj grid.gcp 2 points.csv"), 0);
  const std::string csv =
      output_of("ogrinfo -ro -al -so -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y points.csv");
  for (const char* expected :
       {"Geometry: Point", "Feature Count: 9", "pixel: Integer", "line: Integer", "x: Real",
        "y: Real", "Extent: (500000.125000, 5399600.375000) - (500400.125000, 5400000.375000)"}) {
    EXPECT_NE(csv.find(expected), std::string::npos) << expected << "\n" << csv;
  }
  output_of(
      "ogr2ogr -a_srs points.prj -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -f GPKG "
      "copy.gpkg points.csv");
  EXPECT_NE(output_of("ogrinfo -ro -al -so copy.gpkg").find("PROJCRS[\"WGS 84 / UTM zone 32N\""),
            std::string::npos);
#endif
}

// gdal_translate --optfile takes the gdal form's GCPs, one a line: 20,000
// here, 900 kB of arguments, far beyond Windows' command line (32,767
// characters). GDAL 3.6 handles arguments in time quadratic in their count
// (20,000 GCPs take seconds, 200,000 a quarter of an hour), so the many
// points go by the sidecar, as the next test shows.
TEST_F(GdalTools, TheOptfileRecipeTakesMoreGcpsThanACommandLine) {
  SKIP_WITHOUT("gdal_translate");
#ifndef _WIN32
  write("grid.gcp", plane_grid(1000, 40, 1, 11.5, 48.5, 1e-5));
  ASSERT_EQ(gridsift("--format gdal --row-step 1 grid.gcp 2 gcps.txt"), 0);
  output_of("gdal_create -of GTiff -outsize 1000 40 -bands 1 scan.tif");
  output_of("gdal_translate -q --optfile gcps.txt -a_srs EPSG:4326 -of VRT scan.tif scan.vrt");
  EXPECT_EQ(output_of("grep -c '<GCP ' scan.vrt"), "20000\n");
  // The last GCP is the grid's last kept point (the VRT writes 13 digits).
  EXPECT_NE(output_of("tail -c 4096 scan.vrt")
                .find(R"(Pixel="998.0000" Line="39.0000" X="1.150998000000E+01" )"
                      R"(Y="4.849961000000E+01")"),
            std::string::npos);
#endif
}

// The sidecar carries 200,000 GCPs to gdalinfo, every one, in seconds.
TEST_F(GdalTools, TheSidecarCarriesTwoHundredThousandGcps) {
  SKIP_WITHOUT("gdalinfo");
  SKIP_WITHOUT("python3");
#ifndef _WIN32
  const std::string grid = plane_grid(1000, 800, 1, 11.5, 48.5, 1e-5);
  write("grid.gcp", grid);
  ASSERT_EQ(gridsift("--precision round-trip grid.gcp 2 kept.gcp"), 0);
  output_of("gdal_create -of GTiff -outsize 1000 800 -bands 1 scan.tif");
  ASSERT_EQ(gridsift("--format aux --srs EPSG:4326 --compress gzip grid.gcp 2 - | gzip -dc > "
                     "scan.tif.aux.xml"),
            0);
  const std::string kept = points_of(read_file(dir_ / "kept.gcp"));
  ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 200000);
  const std::string listed = output_of("gdalinfo -json scan.tif | " + std::string(kGcpsOfGdalinfo));
  EXPECT_TRUE(listed.compare(0, kept.size(), kept) == 0);
#endif
}

}  // namespace
