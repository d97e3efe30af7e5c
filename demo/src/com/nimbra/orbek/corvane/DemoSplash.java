package com.nimbra.orbek.corvane;

import java.awt.Color;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.SplashScreen;

/**
 * The progress the demo draws on its splash screen (the jar's
 * SplashScreen-Image) while it builds its window. Without a splash, when the
 * launcher did not show one or it has already closed, nothing happens.
 */
final class DemoSplash {
    private DemoSplash() {}

    /** Fills the bar at the bottom of the image to `percent` and writes `step` above it. */
    static void progress(String step, int percent) {
        try {
            SplashScreen splash = SplashScreen.getSplashScreen();
            if (splash == null) return;
            Dimension size = splash.getSize();
            Graphics2D graphics = splash.createGraphics();
            try {
                graphics.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
                graphics.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING,
                        RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
                int barWidth = size.width * 400 / 480, left = (size.width - barWidth) / 2;
                int barTop = size.height * 250 / 300, barHeight = Math.max(4, size.height / 30);
                graphics.setColor(new Color(0x0f2547));
                graphics.fillRect(left, barTop - 28, barWidth, 22);
                graphics.fillRoundRect(left, barTop, barWidth, barHeight, barHeight, barHeight);
                graphics.setColor(new Color(0x9cc3ff));
                graphics.fillRoundRect(left, barTop, barWidth * Math.max(0, Math.min(100, percent)) / 100, barHeight,
                        barHeight, barHeight);
                graphics.setColor(Color.WHITE);
                graphics.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 14));
                graphics.drawString(step, left, barTop - 12);
            } finally {
                graphics.dispose();
            }
            splash.update();
        } catch (IllegalStateException | UnsupportedOperationException closed) {
            // Closed in the meantime, or no display (HeadlessException): the window comes without it.
        }
    }
}
