#!/usr/bin/python3
"""What a screen reader sees of the window, through the desktop's accessibility bus.

The real window runs under Xvfb with Qt's accessibility bridge on a private session bus with its
own accessibility bus. Pressing "Check" against a server that refuses connections must change
the status text's accessible name to the sentence the updater gives for that failure (the same
one `qvupdate --check` prints), with a name-change event that a screen reader announces; the
folder buttons and the link must be focusable.

    atspi_status.py QVUPDATE

Exit 77 (skipped) where Xvfb, the accessibility bus or pyatspi is missing.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIP)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def outer(qvupdate):
    for tool in ("Xvfb", "dbus-run-session"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        skip("at-spi2-core is not installed")
    env = dict(os.environ, QV_ATSPI_INNER="1")
    for v in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(v, None)
    r = subprocess.run(["dbus-run-session", "--", sys.executable, __file__, qvupdate], env=env,
                       timeout=120)
    return r.returncode


def wait_for(predicate, seconds, pump=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        if pump:
            pump()
        else:
            time.sleep(0.1)
    return None


def inner(qvupdate):
    try:
        import gi  # noqa: F401
        import pyatspi
        from gi.repository import GLib
    except ImportError as e:
        skip(f"pyatspi is not available: {e}")

    work = tempfile.mkdtemp(prefix="qv-atspi-")
    children = []
    try:
        # Two X servers started at once may both pick the same free display, and the later one
        # then ends: start again until one keeps its display.
        display = None
        for _ in range(10):
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"], pass_fds=[write_fd],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            number = os.read(read_fd, 16).decode().strip()
            os.close(read_fd)
            time.sleep(0.5)
            if number and xvfb.poll() is None and os.path.exists(f"/tmp/.X11-unix/X{number}"):
                children.append(xvfb)
                display = number
                break
            if xvfb.poll() is None:
                xvfb.kill()
            xvfb.wait()
        if display is None:
            skip("Xvfb did not start")
        bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(bus)

        def bus_up():
            return subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus",
                                   "--print-reply", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
                                  ).returncode == 0
        if not wait_for(bus_up, 15):
            skip("the accessibility bus did not start")

        install = os.path.join(work, "install")
        os.makedirs(install)
        program = os.path.join(install, "qvupdate")
        shutil.copy2(qvupdate, program)
        # The suite's main program: the updater refuses a folder without it.
        open(os.path.join(install, "Quorvane8.exe"), "wb").close()
        port = closed_port()
        env = dict(os.environ, DISPLAY=f":{display}", QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_DATA_HOME=os.path.join(work, "data"), TMPDIR=work,
                   LANG="C", LC_ALL="C", LANGUAGE="",
                   QVUPDATE_HOST=f"127.0.0.1:{port}", QVUPDATE_FIRST_ACCOUNT="Q12345678",
                   QVUPDATE_ACCOUNT="Q87654321", QVUPDATE_SCRAMBLED_PASSWORD="0041",
                   QVUPDATE_SCRAMBLE_KEY="0042")
        for v in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                  "ALL_PROXY", "no_proxy", "NO_PROXY"):
            env.pop(v, None)

        # The sentence the updater gives for this failure.
        check = subprocess.run([program, "--check"], env=env, capture_output=True, text=True,
                               timeout=60)
        lines = [l for l in check.stderr.splitlines() if "failed to connect" in l]
        assert check.returncode == 1 and lines, (check.returncode, check.stderr)
        expected = lines[-1].removeprefix("qvupdate: ")

        window_log = open(os.path.join(work, "window.log"), "w+")
        window = subprocess.Popen([program], env=env, stdout=window_log, stderr=window_log)
        children.append(window)

        context = GLib.MainContext.default()

        def pump():
            deadline = time.monotonic() + 0.1
            while time.monotonic() < deadline:
                if not context.iteration(False):
                    time.sleep(0.01)

        def find_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == "qvupdate":
                    return app
            return None
        app = wait_for(find_app, 30, pump)
        if app is None:
            window_log.seek(0)
            raise AssertionError("the window did not appear on the accessibility bus "
                                 f"(running: {window.poll() is None}): {window_log.read()}")

        def find(predicate):
            return wait_for(lambda: pyatspi.findDescendant(app, predicate), 10, pump)
        check_button = find(lambda o: o.getRoleName() == "push button" and o.name == "Check")
        assert check_button is not None, "no \"Check\" button"

        # The controls that Tab must reach.
        for name in ("Choose the program folder", "Choose the settings and data folder",
                     "Facebook Group"):
            control = find(lambda o, n=name: o.name == n)
            assert control is not None, f"no control named {name}"
            assert control.getState().contains(pyatspi.STATE_FOCUSABLE), f"{name} takes no focus"

        events = []

        def on_event(event):
            events.append((event.type, event.source.name if event.source else ""))
        pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")

        action = check_button.queryAction()
        action.doAction(0)
        announced = wait_for(lambda: any(n == expected for _, n in events), 30, pump)
        assert announced, f"no name change to {expected!r}; events: {events[-10:]!r}"
        status = find(lambda o: o.name == expected)
        assert status is not None, "the status text is not exposed as shown"
        print(f"announced: {expected}")
        return 0
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if os.environ.get("QV_ATSPI_INNER") == "1":
        sys.exit(inner(sys.argv[1]))
    sys.exit(outer(sys.argv[1]))
