package com.nimbra.orbek.corvane;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;

/**
 * The shutdown benchmark's application. With BENCH_HOOKS=1 it leaves a
 * shutdown hook that writes a file, as applications do to save their state;
 * last of all it writes the wall clock, in microseconds, to BENCH_MAIN_END,
 * so that the driver can time what comes after main.
 */
public final class MainKt {
    private MainKt() {}

    private static void write(String file, String text) {
        try {
            Files.writeString(Path.of(file), text);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    public static void main(StartupParameters parameters) {
        String end = System.getenv("BENCH_MAIN_END");
        if ("1".equals(System.getenv("BENCH_HOOKS"))) {
            Runtime.getRuntime().addShutdownHook(new Thread(() -> write(end + ".hook", "saved\n")));
        }
        // Once before the clock is read, so that loading the classes that
        // write a file is not counted as part of the end.
        write(end, "0\n");
        Instant now = Instant.now();
        write(end, Long.toString(now.getEpochSecond() * 1_000_000L + now.getNano() / 1_000) + "\n");
    }
}
