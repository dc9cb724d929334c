#!/usr/bin/env python3
"""Checks the files that make up Ambrel.app, as macOS reads them:

    check_bundle_files.py INFO_PLIST LOOPBACK_INFO_PLIST ENTITLEMENTS ICNS PRESETS VERSION

INFO_PLIST is the generated Info.plist of the release bundle, LOOPBACK_INFO_PLIST that of the
builds whose address is a server on this machine (the smoke variant, a development build), PRESETS the CMakePresets.json whose macos preset sets
the deployment target, VERSION the project version. Prints every problem; exits 1 if any."""
import json
import plistlib
import re
import struct
import sys

problems = []


def problem(text):
    problems.append(text)


def check_info_plist(path, presets_path, version, local_networking):
    with open(path, "rb") as f:
        text = f.read()
    if re.search(rb"@[A-Z_]+@", text):
        problem(f"{path}: a template variable was left unreplaced")
    info = plistlib.loads(text)
    expected = {
        "CFBundleExecutable": "Ambrel",
        "CFBundleIdentifier": "com.ambrel.desktop",
        "CFBundleName": "Ambrel",
        "CFBundlePackageType": "APPL",
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleShortVersionString": version,
        "CFBundleIconFile": "icon.icns",
        "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication",
    }
    for key, value in expected.items():
        if info.get(key) != value:
            problem(f"Info.plist: {key} is {info.get(key)!r}, expected {value!r}")
    build = info.get("CFBundleVersion")
    if not isinstance(build, str) or not re.fullmatch(r"[0-9]+(\.[0-9]+){0,2}", build):
        problem(f"Info.plist: CFBundleVersion {build!r} is not one to three numbers joined by dots")
    # Without these two texts macOS ends the app when a page asks for the camera or microphone.
    for key in ("NSCameraUsageDescription", "NSMicrophoneUsageDescription"):
        if not isinstance(info.get(key), str) or not info[key].strip():
            problem(f"Info.plist: {key} must be a text")

    # App Transport Security: the release bundle makes no exception at all; the loopback form
    # only allows local networking (connections to IP addresses and unqualified names).
    transport = info.get("NSAppTransportSecurity")
    wanted = {"NSAllowsLocalNetworking": True} if local_networking else None
    if transport != wanted:
        problem(f"{path}: NSAppTransportSecurity is {transport!r}, expected {wanted!r}")

    with open(presets_path) as f:
        presets = json.load(f)
    macos = next((p for p in presets["configurePresets"] if p["name"] == "macos"), None)
    target = macos and macos.get("cacheVariables", {}).get("CMAKE_OSX_DEPLOYMENT_TARGET")
    minimum = info.get("LSMinimumSystemVersion")

    def numbers(text):
        return tuple(int(n) for n in str(text).split("."))

    if not target or numbers(target) < (12,):
        problem(f"CMakePresets.json: the macos preset's deployment target {target!r} is not 12.0 or later")
    if minimum != target:
        problem(f"Info.plist: LSMinimumSystemVersion {minimum!r} differs from the deployment target {target!r}")


def check_entitlements(path):
    with open(path, "rb") as f:
        entitlements = plistlib.load(f)
    # The hardened runtime grants camera and microphone only with these.
    for key in ("com.apple.security.device.camera", "com.apple.security.device.audio-input"):
        if entitlements.get(key) is not True:
            problem(f"{path}: {key} must be true")
    # The notary service refuses a debuggable app.
    if entitlements.get("com.apple.security.get-task-allow"):
        problem(f"{path}: com.apple.security.get-task-allow must not be set")


# Every size from 16 px to 512 px at 1x and 2x: the element type and the pixel width it holds.
ICNS_SIZES = {
    "icp4": 16, "ic11": 32,  # 16 px 1x, 2x
    "icp5": 32, "ic12": 64,  # 32 px
    "ic07": 128, "ic13": 256,  # 128 px
    "ic08": 256, "ic14": 512,  # 256 px
    "ic09": 512, "ic10": 1024,  # 512 px
}


def check_icns(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"icns" or struct.unpack(">I", data[4:8])[0] != len(data):
        problem(f"{path}: not an icns file, or its length field is wrong")
        return
    found = {}
    offset = 8
    while offset < len(data):
        if offset + 8 > len(data):
            problem(f"{path}: truncated element header at byte {offset}")
            return
        kind = data[offset:offset + 4].decode("latin-1")
        length = struct.unpack(">I", data[offset + 4:offset + 8])[0]
        if length < 8 or offset + length > len(data):
            problem(f"{path}: element {kind} has a bad length {length}")
            return
        body = data[offset + 8:offset + length]
        if body[:8] == b"\x89PNG\r\n\x1a\n" and body[12:16] == b"IHDR":
            found[kind] = struct.unpack(">II", body[16:24])
        else:
            found[kind] = None
        offset += length
    for kind, width in ICNS_SIZES.items():
        if kind not in found:
            problem(f"{path}: no {kind} element ({width} px)")
        elif found[kind] != (width, width):
            problem(f"{path}: {kind} holds {found[kind]}, expected a PNG of {width}x{width}")


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    info_plist, loopback_info_plist, entitlements, icns, presets, version = sys.argv[1:]
    check_info_plist(info_plist, presets, version, local_networking=False)
    check_info_plist(loopback_info_plist, presets, version, local_networking=True)
    check_entitlements(entitlements)
    check_icns(icns)
    for text in problems:
        print(text)
    if problems:
        sys.exit(1)
    print("Info.plist, entitlements and icon.icns are as the bundle needs them")


main()
