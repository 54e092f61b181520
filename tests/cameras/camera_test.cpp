// Camera records: fresh ids and the device service address.
#include <gtest/gtest.h>

#include <set>

#include "cameras/camera.h"

using namespace tessivo;

TEST(NewCameraId, IsALowerCaseVersion4Uuid)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = new_camera_id();
        ASSERT_EQ(id.size(), 36u) << id;
        for (size_t k = 0; k < id.size(); ++k) {
            // The groups have 8, 4, 4, 4 and 12 digits, so with four hyphens the length is 36.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(id[k], '-') << id;
            else
                ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
        }
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth
        // group, where the top two bits are fixed to 10, leaving 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeated id would make it smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(CameraCreate, TakesTheValuesAndAFreshId)
{
    Camera a = Camera::create("Ingresso", "192.168.1.64", 8080, "admin", "pw");
    Camera b = Camera::create("Ingresso", "192.168.1.64", 8080, "admin", "pw");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "Ingresso");
    EXPECT_EQ(a.host, "192.168.1.64");
    EXPECT_EQ(a.onvif_port, 8080);
    EXPECT_EQ(a.username, "admin");
    EXPECT_EQ(a.password, "pw");
    EXPECT_FALSE(a.xaddr);
    EXPECT_FALSE(a.rtsp_uri);
    EXPECT_FALSE(a.discovered);
}

TEST(DeviceServiceUrl, PrefersANonEmptyXaddr)
{
    Camera camera = Camera::create("c", "cam.local", 80, "", "");
    EXPECT_EQ(device_service_url(camera), "http://cam.local:80/onvif/device_service");
    // Port 0 is written as it is, not replaced by a default.
    camera.onvif_port = 0;
    EXPECT_EQ(device_service_url(camera), "http://cam.local:0/onvif/device_service");
    camera.xaddr = "";
    EXPECT_EQ(device_service_url(camera), "http://cam.local:0/onvif/device_service");
    // The xaddr is used whole: neither cam.local nor port 0 appears in the result.
    camera.xaddr = "http://10.0.0.5/onvif/device_service";
    EXPECT_EQ(device_service_url(camera), "http://10.0.0.5/onvif/device_service");
}
