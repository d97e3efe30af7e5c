package com.nimbra.orbek.corvane;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.File;
import javax.imageio.ImageIO;

/** Writes the test images into the directory named by its argument: splash.png, .jpg and .gif, 240x150. */
public final class MakeImages {
    private MakeImages() {}

    public static void main(String[] arguments) throws Exception {
        BufferedImage image = new BufferedImage(240, 150, BufferedImage.TYPE_INT_RGB);
        Graphics2D graphics = image.createGraphics();
        graphics.setColor(new Color(0x20, 0x40, 0x80));
        graphics.fillRect(0, 0, 240, 150);
        graphics.setColor(Color.WHITE);
        graphics.fillOval(70, 25, 100, 100);
        graphics.dispose();
        for (String format : new String[] {"png", "jpg", "gif"})
            ImageIO.write(image, format, new File(arguments[0], "splash." + format));
    }
}
