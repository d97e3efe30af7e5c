package com.nimbra.orbek.corvane;

import javax.swing.JLabel;
import javax.swing.JWindow;
import javax.swing.SwingUtilities;

/**
 * An application for the training run, in the way its jar's resource
 * "training-mode" says:
 * <ul>
 * <li>"splash": maps a splash window of its own, then loads its steps (the
 *     classes Step0, Step1, ... that the test generates, one every 100 ms),
 *     then maps its main window (MainWindow, a class nothing else loads);
 * <li>"steps": the same without its own splash window;
 * <li>"headless": maps no window and waits.
 * </ul>
 * It runs until it is ended.
 */
public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) throws Exception {
        String mode;
        try (java.io.InputStream in = MainKt.class.getResourceAsStream("/training-mode")) {
            mode = new String(in.readAllBytes(), java.nio.charset.StandardCharsets.US_ASCII).trim();
        }
        if (mode.equals("splash")) {
            SwingUtilities.invokeAndWait(() -> {
                JWindow splash = new JWindow();
                splash.add(new JLabel("Loading"));
                splash.setSize(200, 100);
                splash.setVisible(true);
            });
        }
        if (!mode.equals("headless")) {
            for (int step = 0; ; ++step) {
                try {
                    Class.forName("com.nimbra.orbek.corvane.Step" + step);
                } catch (ClassNotFoundException e) {
                    break;
                }
                Thread.sleep(100);
            }
            SwingUtilities.invokeAndWait(() -> new MainWindow().setVisible(true));
        }
        Thread.sleep(Long.MAX_VALUE);
    }
}
