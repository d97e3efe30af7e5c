package com.nimbra.orbek.corvane;

import java.awt.AWTEvent;
import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Font;
import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.GridBagConstraints;
import java.awt.GridBagLayout;
import java.awt.HeadlessException;
import java.awt.Image;
import java.awt.Insets;
import java.awt.MenuItem;
import java.awt.PopupMenu;
import java.awt.RenderingHints;
import java.awt.SystemTray;
import java.awt.Toolkit;
import java.awt.TrayIcon;
import java.awt.Window;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.io.PrintStream;
import java.lang.reflect.InvocationTargetException;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import javax.swing.BorderFactory;
import javax.swing.JDialog;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * The demo's window, and the pattern every application started by the
 * launcher follows: main builds the window, then blocks until the last
 * window has closed, and returns. The process ends when main returns, so
 * anything still queued for the event thread then may never run: work that
 * must happen at the end happens before main returns.
 */
final class DemoWindow {
    private DemoWindow() {}

    /**
     * Shows the window (or, for --hide-window, a tray icon or an iconified
     * window) and returns once no window is left. Returns null then, or the
     * reason there is no display at all; throws NoWindow when there is one
     * but the window cannot be opened on it.
     */
    static String showUntilClosed(StartupParameters parameters, PrintStream out) {
        String noDisplay = whyNoDisplay();
        if (noDisplay != null) return noDisplay;
        DemoSplash.progress("Starting the toolkit", 25);

        CountDownLatch lastWindowClosed = new CountDownLatch(1);
        TrayIcon[] trayIcon = new TrayIcon[1];
        try {
            // The toolkit is started here, on the thread the launcher called
            // main on: the X11 toolkit names the window's class (WM_CLASS) after
            // the class at the bottom of the stack that starts it, which here is
            // MainKt, as the desktop entry's StartupWMClass says. Started from the
            // event thread, it would be java-awt-EventDispatchThread.
            Toolkit toolkit = Toolkit.getDefaultToolkit();
            // Counts down when a window closes and no frame or dialog of the
            // application is left displayable, whichever it was and however it
            // was closed. The tray icon's own window is the toolkit's, not a
            // Swing frame, and does not count.
            toolkit.addAWTEventListener(event -> {
                if (event.getID() == WindowEvent.WINDOW_CLOSED && Arrays.stream(Window.getWindows())
                        .noneMatch(window -> (window instanceof JFrame || window instanceof JDialog)
                                && window.isDisplayable())) {
                    lastWindowClosed.countDown();
                }
            }, AWTEvent.WINDOW_EVENT_MASK);
            DemoSplash.progress("Building the window", 60);
            SwingUtilities.invokeAndWait(() -> {
                JFrame frame = build(parameters);
                DemoSplash.progress("Showing the window", 100);
                if (!parameters.hideWindow) {
                    frame.setVisible(true);
                    out.println("Velmora demo: window shown");
                } else if (SystemTray.isSupported()) {
                    trayIcon[0] = addTrayIcon(frame, out);
                } else {
                    frame.setExtendedState(Frame.ICONIFIED);
                    frame.setVisible(true);
                    out.println("Velmora demo: window hidden, started iconified (the desktop has no system tray)");
                }
            });
        } catch (HeadlessException | Error error) {
            throw new NoWindow(error);
        } catch (InvocationTargetException failure) {
            Throwable cause = failure.getCause();
            if (cause instanceof HeadlessException || cause instanceof Error) throw new NoWindow(cause);
            throw new IllegalStateException("the window could not be built", cause);
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
            return "interrupted while opening the window";
        }

        awaitUninterruptibly(lastWindowClosed);
        // A tray icon keeps no window open, but it is on the desktop: it goes
        // before main returns, not in a task queued after it.
        if (trayIcon[0] != null) {
            try {
                SwingUtilities.invokeAndWait(() -> SystemTray.getSystemTray().remove(trayIcon[0]));
            } catch (InterruptedException | InvocationTargetException ignored) {
                // The process is ending: the tray drops the icon of a gone client.
            }
        }
        out.println("Velmora demo: the last window closed, main returns");
        return null;
    }

    /**
     * A display is set, but the toolkit cannot open it or cannot load (a
     * library of the runtime missing, no fonts): the application fails,
     * unlike on a machine without a display, where it stays a console program.
     */
    static final class NoWindow extends RuntimeException {
        private static final long serialVersionUID = 1L;

        NoWindow(Throwable cause) {
            // One line, whatever the runtime's message holds.
            super("the display cannot be opened (" + cause.toString().replaceAll("\\s+", " ") + ")", cause);
        }
    }

    private static String whyNoDisplay() {
        if (GraphicsEnvironment.isHeadless()) {
            String display = System.getenv("DISPLAY");
            if (display == null || display.isEmpty()) return "DISPLAY is not set";
            return "the Java runtime runs headless";
        }
        return null;
    }

    private static void awaitUninterruptibly(CountDownLatch latch) {
        boolean interrupted = false;
        while (true) {
            try {
                latch.await();
                break;
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }

    private static JFrame build(StartupParameters parameters) {
        JFrame frame = new JFrame("Velmora");
        frame.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);
        frame.setIconImage(icon(64));

        JPanel rows = new JPanel(new GridBagLayout());
        rows.setBorder(BorderFactory.createEmptyBorder(12, 12, 12, 12));
        String[][] shown = {
            {"Data directory", parameters.baseDirectory},
            {"No shortcut", String.valueOf(parameters.noShortcut)},
            {"Hide window", String.valueOf(parameters.hideWindow)},
            {"Executable path", parameters.executablePath},
            {"Arguments", String.valueOf(parameters.arguments)},
            {"Java runtime", MainKt.runtimeName()},
            {"Java home", System.getProperty("java.home")},
            {"Log directory", parameters.baseDirectory},
        };
        GridBagConstraints at = new GridBagConstraints();
        at.insets = new Insets(3, 4, 3, 4);
        for (int row = 0; row < shown.length; ++row) {
            at.gridy = row;
            at.gridx = 0;
            at.weightx = 0;
            at.fill = GridBagConstraints.NONE;
            at.anchor = GridBagConstraints.LINE_END;
            JLabel label = new JLabel(shown[row][0] + ":");
            label.setFont(label.getFont().deriveFont(Font.BOLD));
            rows.add(label, at);
            at.gridx = 1;
            at.weightx = 1;
            at.fill = GridBagConstraints.HORIZONTAL;
            at.anchor = GridBagConstraints.LINE_START;
            // Read-only fields rather than labels, so a path can be selected and copied.
            JTextField value = new JTextField(shown[row][1], 40);
            value.setEditable(false);
            rows.add(value, at);
        }
        JLabel heading = new JLabel("Started by the Velmora launcher");
        heading.setFont(heading.getFont().deriveFont(Font.BOLD, heading.getFont().getSize2D() * 1.4f));
        heading.setBorder(BorderFactory.createEmptyBorder(12, 16, 0, 16));
        frame.getContentPane().add(heading, BorderLayout.NORTH);
        frame.getContentPane().add(rows, BorderLayout.CENTER);
        frame.pack();
        frame.setLocationRelativeTo(null);
        return frame;
    }

    private static TrayIcon addTrayIcon(JFrame frame, PrintStream out) {
        PopupMenu menu = new PopupMenu();
        MenuItem show = new MenuItem("Show Velmora");
        show.addActionListener(event -> {
            frame.setVisible(true);
            frame.toFront();
        });
        MenuItem quit = new MenuItem("Quit");
        quit.addActionListener(event -> frame.dispose());
        menu.add(show);
        menu.add(quit);
        TrayIcon trayIcon = new TrayIcon(icon(SystemTray.getSystemTray().getTrayIconSize().height), "Velmora", menu);
        trayIcon.setImageAutoSize(true);
        trayIcon.addActionListener(event -> {
            frame.setVisible(true);
            frame.toFront();
        });
        try {
            SystemTray.getSystemTray().add(trayIcon);
            out.println("Velmora demo: window hidden, shown in the system tray");
            return trayIcon;
        } catch (java.awt.AWTException refused) {
            // A tray that vanished between the check and now: start iconified.
            frame.setExtendedState(Frame.ICONIFIED);
            frame.setVisible(true);
            out.println("Velmora demo: window hidden, started iconified (the system tray refused the icon)");
            return null;
        }
    }

    /** The application's mark, drawn: a rounded square with a V, as in its desktop icon. */
    private static Image icon(int size) {
        int side = Math.max(size, 16);
        BufferedImage image = new BufferedImage(side, side, BufferedImage.TYPE_INT_ARGB);
        var graphics = image.createGraphics();
        graphics.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        graphics.setColor(new Color(0x2e, 0x5e, 0xaa));
        graphics.fillRoundRect(0, 0, side, side, side / 4, side / 4);
        graphics.setColor(Color.WHITE);
        graphics.setStroke(new java.awt.BasicStroke(side / 8f, java.awt.BasicStroke.CAP_ROUND, java.awt.BasicStroke.JOIN_ROUND));
        graphics.drawPolyline(new int[] {side * 9 / 32, side / 2, side * 23 / 32},
                new int[] {side * 9 / 32, side * 23 / 32, side * 9 / 32}, 3);
        graphics.dispose();
        return image;
    }
}
