package com.nimbra.orbek.corvane;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

/** The demo application: tells what it received from the launcher and returns. */
public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) {
        // The platform's encoding follows the locale, which a desktop entry may
        // not set; the logs are UTF-8 whatever it is. Only java.base is used,
        // so that a runtime trimmed to that module runs the demo too.
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
        out.println("Velmora demo started by the launcher");
        out.println("  base directory:  " + parameters.baseDirectory);
        out.println("  no shortcut:     " + parameters.noShortcut);
        out.println("  hide window:     " + parameters.hideWindow);
        out.println("  executable path: " + parameters.executablePath);
        out.println("  arguments:       " + parameters.arguments);
        out.println("  Java runtime:    " + System.getProperty("java.vm.name") + " "
                + System.getProperty("java.runtime.version"));
        out.println("  Java home:       " + System.getProperty("java.home"));
        out.println("  class path:      " + System.getProperty("java.class.path"));
        System.err.println("Velmora demo: this line went to standard error");
    }
}
