package com.nimbra.orbek.corvane;

/**
 * Where a start-up workload tells how far it got. VELMORA_STARTUP_EXIT=main
 * ends the process as soon as main is entered, =window as soon as the first
 * window is open; unset, the application runs until its window is closed.
 * The process ends by halt: shutdown work is not part of a start-up.
 */
final class Marks {
    private Marks() {}

    private static final String EXIT = System.getenv("VELMORA_STARTUP_EXIT");

    static void reached(String mark) {
        System.out.println("velmora-startup: " + mark);
        if (mark.equals(EXIT)) {
            System.out.flush();
            Runtime.getRuntime().halt(0);
        }
    }
}
