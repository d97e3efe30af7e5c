package com.nimbra.orbek.corvane;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.GraphicsEnvironment;
import java.awt.SplashScreen;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

/**
 * The splash tests' application. It reports, one "key=value" line each on
 * standard output: whether the splash library was in the process when main
 * began, which splash window was mapped then, what java.awt.SplashScreen
 * gives, and, with STARTER_SPLASH_WINDOW=1, whether the splash is gone once
 * its own first window maps. STARTER_SPLASH_WAIT names a file that main
 * waits for before anything else.
 */
public final class MainKt {
    private MainKt() {}

    private static String visibleSplashWindows() throws IOException, InterruptedException {
        Process search = new ProcessBuilder("/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Java$")
                .redirectErrorStream(true).start();
        String found = new String(search.getInputStream().readAllBytes()).trim();
        search.waitFor(10, TimeUnit.SECONDS);
        return found.isEmpty() ? "none" : found.replace('\n', ',');
    }

    public static void main(StartupParameters parameters) throws Exception {
        String wait = System.getenv("STARTER_SPLASH_WAIT");
        if (wait != null) {
            System.out.println("waiting");
            System.out.flush();
            while (!new File(wait).exists()) Thread.sleep(20);
        }
        boolean loaded = Files.readString(Path.of("/proc/self/maps")).contains("libsplashscreen.so");
        System.out.println("libraryAtMain=" + loaded);
        boolean display = System.getenv("DISPLAY") != null && System.getenv("STARTER_SPLASH_NO_X") == null;
        if (display) System.out.println("windowAtMain=" + (visibleSplashWindows().equals("none") ? "none" : "mapped"));
        if (GraphicsEnvironment.isHeadless()) {
            System.out.println("splash=headless");
            return;
        }
        SplashScreen splash;
        try {
            splash = SplashScreen.getSplashScreen();
        } catch (Throwable unavailable) {
            System.out.println("splash=unavailable");
            return;
        }
        System.out.println("splash=" + (splash != null));
        if (splash == null) return;
        System.out.println("url=" + splash.getImageURL());
        System.out.println("size=" + splash.getSize().width + "x" + splash.getSize().height);
        Graphics2D graphics = splash.createGraphics();
        graphics.setColor(Color.RED);
        graphics.fillRect(0, 0, 10, 10);
        graphics.dispose();
        splash.update();
        System.out.println("update=ok");
        if (!"1".equals(System.getenv("STARTER_SPLASH_WINDOW"))) return;

        JFrame[] frame = new JFrame[1];
        SwingUtilities.invokeAndWait(() -> {
            frame[0] = new JFrame("Splash probe");
            frame[0].setSize(200, 100);
            frame[0].setVisible(true);
        });
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (!frame[0].isShowing() && System.nanoTime() < deadline) Thread.sleep(10);
        // The toolkit closes the splash as its first window maps; the
        // splash's own thread takes the window down a moment later.
        String windows = visibleSplashWindows();
        while (!windows.equals("none") && System.nanoTime() < deadline) {
            Thread.sleep(20);
            windows = visibleSplashWindows();
        }
        System.out.println("afterWindow=" + (SplashScreen.getSplashScreen() == null ? "closed" : "open")
                + " windows=" + windows);
        SwingUtilities.invokeAndWait(() -> frame[0].dispose());
    }
}
