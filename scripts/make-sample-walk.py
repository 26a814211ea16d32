#!/usr/bin/env python3
"""Writes the project's sample walk, examples/Morning Walk.gpx.

A synthetic 40-minute loop of 1,200 track points around a park lake, as the
companion app exports it: recording metadata in the metadata extensions,
horizontal accuracy and speed per point, and no <name>, so the importer takes
the title from the file name. One point is a GPS stray (far off the path,
with a poor accuracy) to remove in the importer.

Deterministic: the same bytes on every run and machine (seeded random numbers,
fixed number formats). Standard library only.

Usage: scripts/make-sample-walk.py [OUTPUT]   (default: examples/Morning Walk.gpx)
"""

import datetime
import math
import pathlib
import random
import sys
import uuid

POINT_COUNT = 1200
INTERVAL_SECONDS = 2
START = datetime.datetime(2024, 5, 1, 6, 30, 0, tzinfo=datetime.timezone.utc)
CENTRE_LATITUDE = 52.51450
CENTRE_LONGITUDE = 13.35010
SEMI_AXIS_EAST_METERS = 650.0
SEMI_AXIS_NORTH_METERS = 400.0
STRAY_INDEX = 611
RECORDING_ID = uuid.UUID("6F1C2A9E-3B7D-4E58-9A41-0C5D7E2B8F13")
NAMESPACE = "urn:velm-walk:gpx:1"

METERS_PER_DEGREE_LATITUDE = 111_229.0
METERS_PER_DEGREE_LONGITUDE = 111_320.0 * math.cos(math.radians(CENTRE_LATITUDE))


def internet_date(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def track_points():
    rng = random.Random(20240501)
    # Walk the loop once, a little faster on the straights, with slow,
    # smooth wobbles off the ideal ellipse (paths are not ellipses).
    wobble_phases = [rng.uniform(0, 2 * math.pi) for _ in range(3)]
    points = []
    ideals = []
    drift_east = drift_north = 0.0
    for i in range(POINT_COUNT):
        fraction = i / (POINT_COUNT - 1)
        angle = 2 * math.pi * fraction + 0.05 * math.sin(4 * math.pi * fraction)
        wobble = sum(12.0 / (k + 1) * math.sin((k + 3) * angle + phase)
                     for k, phase in enumerate(wobble_phases))
        east = (SEMI_AXIS_EAST_METERS + wobble) * math.cos(angle)
        north = (SEMI_AXIS_NORTH_METERS + wobble) * math.sin(angle)
        ideal = (east, north)
        accuracy = 4.0 + 3.0 * abs(math.sin(3 * angle)) + rng.uniform(0, 2.5)
        # Receiver error drifts slowly from fix to fix rather than jumping.
        drift_east = 0.95 * drift_east + rng.gauss(0, 0.45)
        drift_north = 0.95 * drift_north + rng.gauss(0, 0.45)
        east += drift_east
        north += drift_north
        if i == STRAY_INDEX:
            east += 85.0
            north -= 60.0
            accuracy = 65.0
        latitude = CENTRE_LATITUDE + north / METERS_PER_DEGREE_LATITUDE
        longitude = CENTRE_LONGITUDE + east / METERS_PER_DEGREE_LONGITUDE
        elevation = 36.0 + 3.5 * math.sin(angle + 0.7) + 1.2 * math.sin(3 * angle)
        points.append([latitude, longitude, elevation, accuracy])
        ideals.append(ideal)

    # Speed as a phone reports it: smoother than the positions (it comes from
    # the walked path, not from the noisy fixes), and absent on the first fix.
    for i, point in enumerate(points):
        if i == 0:
            point.append(None)
            continue
        walked = math.dist(ideals[i], ideals[i - 1])
        point.append(max(0.0, walked / INTERVAL_SECONDS + rng.gauss(0, 0.06)))
    return points


def sample_walk():
    end = START + datetime.timedelta(seconds=INTERVAL_SECONDS * (POINT_COUNT - 1))
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<gpx version="1.1" creator="Velm Walk" xmlns="http://www.topografix.com/GPX/1/1" '
        f'xmlns:velm="{NAMESPACE}">',
        "  <metadata>",
        f"    <time>{internet_date(end)}</time>",
        "    <extensions>",
        f"      <velm:recordingID>{str(RECORDING_ID).upper()}</velm:recordingID>",
        f"      <velm:durationSeconds>{INTERVAL_SECONDS * (POINT_COUNT - 1)}</velm:durationSeconds>",
        "      <velm:recordingMode>walk</velm:recordingMode>",
        "      <velm:recordingSource>iPhone</velm:recordingSource>",
        "      <velm:captureDeviceName>iPhone</velm:captureDeviceName>",
        f"      <velm:routeStartedAt>{internet_date(START)}</velm:routeStartedAt>",
        f"      <velm:routeEndedAt>{internet_date(end)}</velm:routeEndedAt>",
        "    </extensions>",
        "  </metadata>",
        "  <trk>",
        "    <trkseg>",
    ]
    for i, (latitude, longitude, elevation, accuracy, speed) in enumerate(track_points()):
        moment = START + datetime.timedelta(seconds=INTERVAL_SECONDS * i)
        extensions = f"<velm:horizontalAccuracyMeters>{accuracy:.1f}</velm:horizontalAccuracyMeters>"
        if speed is not None:
            extensions += f"<velm:speedMetersPerSecond>{speed:.2f}</velm:speedMetersPerSecond>"
        lines.append(
            f'      <trkpt lat="{latitude:.7f}" lon="{longitude:.7f}"><ele>{elevation:.1f}</ele>'
            f"<time>{internet_date(moment)}</time><extensions>{extensions}</extensions></trkpt>")
    lines += ["    </trkseg>", "  </trk>", "</gpx>", ""]
    return "\n".join(lines)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "examples" / "Morning Walk.gpx"
    output.write_text(sample_walk(), encoding="utf-8", newline="\n")
    print(output)


if __name__ == "__main__":
    main()
