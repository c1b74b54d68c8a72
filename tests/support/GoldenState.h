#pragma once

namespace lunavire::test
{
// A new processor's stored state, as hosts keep it in their projects: the
// framework's binary record ("VC2!", length, XML text, zero byte), 143 bytes,
// amount 0.0 and bypass 0.0. It must never change.
inline constexpr const char* newProcessorStateHex =
    "56433221860000003c3f786d6c2076657273696f6e3d22312e302220656e636f"
    "64696e673d225554462d38223f3e203c4c756e617669726553746174653e3c50"
    "4152414d2069643d22616d6f756e74222076616c75653d22302e30222f3e3c50"
    "4152414d2069643d22627970617373222076616c75653d22302e30222f3e3c2f"
    "4c756e617669726553746174653e00";
} // namespace lunavire::test
