package com.nimbra.orbek.corvane;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;

/**
 * The demo application: prints what it received from the launcher, then shows
 * it in a window and returns when the last window has closed. Without a
 * display it stays a console program and says why; with one that the window
 * cannot open on, it fails with status 1 and says why on standard error.
 */
public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) {
        createDataDirectory(parameters.baseDirectory);
        // The platform's encoding follows the locale, which a desktop entry may
        // not set; the logs are UTF-8 whatever it is.
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
        out.println("Velmora demo started by the launcher");
        out.println("  base directory:  " + parameters.baseDirectory);
        out.println("  no shortcut:     " + parameters.noShortcut);
        out.println("  hide window:     " + parameters.hideWindow);
        out.println("  executable path: " + parameters.executablePath);
        out.println("  arguments:       " + parameters.arguments);
        out.println("  Java runtime:    " + runtimeName());
        out.println("  Java home:       " + System.getProperty("java.home"));
        out.println("  class path:      " + System.getProperty("java.class.path"));
        out.println("  log directory:   " + parameters.baseDirectory);
        System.err.println("Velmora demo: this line went to standard error");

        // A runtime trimmed to java.base runs the demo too: the window's
        // classes are only loaded once java.desktop is known to be there.
        if (ModuleLayer.boot().findModule("java.desktop").isEmpty()) {
            out.println("Velmora demo: no window, the Java runtime has no java.desktop module");
            return;
        }
        String noWindow;
        try {
            noWindow = DemoWindow.showUntilClosed(parameters, out);
        } catch (DemoWindow.NoWindow failure) {
            // Standard error is app_err.log, or the terminal when the launcher
            // found no data directory to log into.
            System.err.println("Velmora demo: no window, " + failure.getMessage());
            System.exit(1);
            return;
        }
        if (noWindow != null) out.println("Velmora demo: no window, " + noWindow);
    }

    /**
     * The launcher logs into the data directory but never creates it; the
     * application does, so that its next start has logs.
     */
    private static void createDataDirectory(String directory) {
        try {
            Files.createDirectories(Path.of(directory));
        } catch (IOException | InvalidPathException | SecurityException failure) {
            System.err.println("Velmora demo: cannot create the data directory " + directory + " (" + failure + ")");
        }
    }

    static String runtimeName() {
        return System.getProperty("java.vm.name") + " " + System.getProperty("java.runtime.version");
    }
}
