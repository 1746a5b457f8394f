// NVIDIA's management library, the three calls that read a GPU's temperature by its PCI bus id:
// answered from the test's script. Without a script the loader does not offer the library.
#include <standin/win32_system_load.h>

#include <cstring>

namespace {

constexpr int kSuccess = 0;
constexpr int kUninitialized = 1;
constexpr int kInvalidArgument = 2;
constexpr int kNotFound = 6;
int device_token = 0;  // the one device's handle points here

}  // namespace

extern "C" __attribute__((visibility("default"))) int nvmlInit_v2() {
  auto script = win32_standin::GpuManagement();
  return script ? script->init_result : kUninitialized;
}

extern "C" __attribute__((visibility("default"))) int nvmlDeviceGetHandleByPciBusId_v2(
    const char* bus_id, void** device) {
  if (!bus_id || !device)
    return kInvalidArgument;
  auto script = win32_standin::GpuManagement();
  if (!script)
    return kUninitialized;
  if (script->bus_id != bus_id)
    return kNotFound;
  *device = &device_token;
  return kSuccess;
}

extern "C" __attribute__((visibility("default"))) int nvmlDeviceGetTemperature(
    void* device, int sensor, unsigned int* celsius) {
  if (device != &device_token || sensor != 0 || !celsius)
    return kInvalidArgument;
  auto script = win32_standin::GpuManagement();
  if (!script)
    return kUninitialized;
  if (script->on_temperature)
    script->on_temperature();
  if (script->temperature_result != kSuccess)
    return script->temperature_result;
  *celsius = script->temperature;
  return kSuccess;
}
