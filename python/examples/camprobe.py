#!/usr/bin/python3
# Camprobe in Python: prints the SDK version and what the first camera is
# (its name, USB identifiers, unique identifier, firmware, serial number and
# sensor kinds), then waits for ESC on the terminal.
#
# Exit status: 0 after ESC, and also when there is no terminal to read ESC
# from; 255 when no camera is attached; 1 after an SDK failure (its three-line
# report on standard output), or when the report could not be written. A
# hang-up, SIGTERM or SIGQUIT during the wait ends it by that signal, with the
# terminal put back first.
import os
import signal
import sys
import termios
import time

import vantra

SENSOR_LINES = {
    vantra.SensorType.COLOR: "\tColor sensor",
    vantra.SensorType.DEPTH: "\tDepth sensor",
    vantra.SensorType.IR: "\tIR sensor",
    vantra.SensorType.IMU: "\tIMU sensor",
}

# The SDK's texts are written back as the bytes it gave, whatever they are.
sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")


def make_raw(attributes):
    """The attributes that cfmakeraw(3) gives: no line editing, no echo, no
    signal keys, 8 bits, one byte at a time."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = attributes
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP |
               termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB)) | termios.CS8
    cc = list(cc)
    cc[termios.VMIN], cc[termios.VTIME] = 1, 0
    return [iflag, oflag, cflag, lflag, ispeed, ospeed, cc]


def getch():
    """One byte from the terminal, read in raw mode with the terminal put
    back after it, whatever happens; None at the end of input, -1 when
    standard input is no terminal or cannot be set or read."""
    try:
        before = termios.tcgetattr(0)
        termios.tcsetattr(0, termios.TCSANOW, make_raw(before))
    except termios.error:
        return -1
    try:
        byte = os.read(0, 1)
    except OSError:
        return -1
    finally:
        try:
            termios.tcsetattr(0, termios.TCSANOW, before)
        except termios.error:
            pass
    return byte[0] if byte else None


def restore_terminal_on_signals():
    """A hang-up, SIGTERM or SIGQUIT puts the terminal's settings back, then
    ends the program by that same signal, so that the parent sees what ended
    it; a signal that the parent set to be ignored stays ignored."""
    try:
        before = termios.tcgetattr(0)
    except termios.error:
        return  # no terminal to restore

    def restore_and_end(number, frame):
        try:
            termios.tcsetattr(0, termios.TCSANOW, before)
        except termios.error:
            pass
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)

    for number in (signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, restore_and_end)


def wait_for_escape():
    """Drops every key but ESC. Without a terminal (standard input from a
    file or a pipe, or the terminal hung up) no key can ever come, and the
    wait ends; any other failure is retried after a pause, so it never spins."""
    restore_terminal_on_signals()
    while True:
        key = getch()
        if key == 27:
            return
        if key is None:
            return  # the end of input
        if key == -1:
            try:
                termios.tcgetattr(0)
            except termios.error:
                return
            time.sleep(0.1)


def report():
    """Prints the report; returns the exit status when it ends there."""
    major, minor, patch = vantra.version()
    print("SDK version: %d.%d.%d" % (major, minor, patch))
    try:
        devices = vantra.Context().query_devices()
        if not devices:
            print("Device not found!")
            return 255

        # Only the first camera is described, however many there are.
        device = devices[0]
        info = device.info
        print("Device name: %s" % info.name)
        pid, vid, uid = info.pid, info.vid, info.uid
        print("Device pid: %d vid: %d uid: %s" % (pid, vid, uid))
        print("Firmware version: %s" % info.firmware_version)
        print("Serial number: %s" % info.serial_number)

        print("Sensor types: ")
        for sensor in device.sensors:
            if sensor in SENSOR_LINES:  # unknown kinds are left out
                print(SENSOR_LINES[sensor])
    except vantra.Error as error:
        print(error)
        return 1
    print("Press ESC to exit! ")
    return None


# A report that never reached its reader (a full disk, a closed output) is
# no success: write it out now, and say so when that fails. The process then
# ends at once, as Python would try to write the rest again at its exit.
status = None
try:
    status = report()
    sys.stdout.flush()
except OSError as failure:
    if status is None:
        sys.stderr.write("camprobe: the report could not be written: %s\n" %
                         os.strerror(failure.errno))
        sys.stderr.flush()
    os._exit(status or 1)
if status is not None:
    sys.exit(status)
wait_for_escape()
