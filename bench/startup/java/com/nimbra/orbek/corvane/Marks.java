package com.nimbra.orbek.corvane;

/**
 * Where a start-up workload tells how far it got. VELMORA_STARTUP_EXIT=main
 * ends the process as soon as main is entered, =window as soon as the first
 * window is open; unset, the application runs until its window is closed.
 * The process ends by halt: shutdown work is not part of a start-up. Before
 * that, the mark is written to the file VELMORA_STARTUP_MARK_FILE names, if
 * any: under the launcher, standard output reaches app.log through a thread
 * that the halt may cut short.
 */
final class Marks {
    private Marks() {}

    private static final String EXIT = System.getenv("VELMORA_STARTUP_EXIT");

    static void reached(String mark) {
        System.out.println("velmora-startup: " + mark);
        if (mark.equals(EXIT)) {
            System.out.flush();
            String file = System.getenv("VELMORA_STARTUP_MARK_FILE");
            if (file != null) {
                try {
                    java.nio.file.Files.writeString(java.nio.file.Path.of(file), mark);
                } catch (java.io.IOException e) {
                    throw new java.io.UncheckedIOException(e);
                }
            }
            Runtime.getRuntime().halt(0);
        }
    }
}
